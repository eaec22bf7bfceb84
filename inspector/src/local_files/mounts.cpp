/*
 * Turns the kernel's mount table text into pairs of mount point and type, decides which types
 * count as local disks, and finds the mount that holds a path. parse_mountinfo splits each line
 * with fields_of and takes the fifth field as the point and the field after the lone "-" as the
 * type, decoding octal escapes in both. mount_holding picks from that list, and is_local_disk_type
 * judges the type of the mount it picks.
 */
#include "local_files/mounts.hpp"

#include <array>

namespace brimly {

namespace {

// Network, FUSE, automount and virtual file systems.
constexpr std::array<std::string_view, 32> REFUSED_TYPES = {
    "proc",     "sysfs",    "debugfs",  "tracefs",   "securityfs", "configfs", "cgroup",    "cgroup2",
    "pstore",   "bpf",      "efivarfs", "binfmt_misc", "devpts",   "mqueue",   "autofs",    "fusectl",
    "nfs",      "nfs4",     "cifs",     "smb3",      "smbfs",      "9p",       "ceph",      "afs",
    "glusterfs", "lustre",  "davfs",    "rpc_pipefs", "nsfs",      "hugetlbfs", "devtmpfs", "ncpfs",
};

// mountinfo writes a blank, a tab, a line feed and a backslash in octal: "\040".
std::string decode_octal_escapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto digit = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        // All three digits must be present and octal, or the backslash is kept as it is. For
        // "a\040b": 0*64 + 4*8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        // A missing blank gives npos, clamped to the end; runs of blanks give empty pieces, which
        // are dropped.
        const std::size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
    std::vector<Mount> mounts;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const auto fields = fields_of(text.substr(0, end));
        // The last line may lack a line feed, so the prefix removed never passes the end.
        text.remove_prefix(std::min(end + 1, text.size()));
        // "id parent major:minor root point options [optional…] - type source super-options"
        if (fields.size() < 7) continue;
        // Optional fields begin at index 6, so the search for the separator starts there.
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        // A line with no separator, or nothing after it, has no type and is skipped.
        if (separator + 1 >= fields.size()) continue;
        mounts.push_back({decode_octal_escapes(fields[4]), decode_octal_escapes(fields[separator + 1])});
    }
    return mounts;
}

bool is_local_disk_type(std::string_view type) {
    // "fuse", "fuseblk", "fuse.sshfs", "fuse.portal", …: a user-space server answers, or not.
    if (type.starts_with("fuse")) return false;
    for (const auto refused : REFUSED_TYPES) {
        if (type == refused) return false;
    }
    // Any type not refused above is taken as a local disk.
    return true;
}

const Mount* mount_holding(std::string_view path, const std::vector<Mount>& mounts) {
    const Mount* holding = nullptr;
    std::size_t longest = 0;
    for (const Mount& mount : mounts) {
        // The root becomes empty, so "/x" matches it through path[0] == '/'. A point "/home" holds
        // "/home/a" but not "/homework", where path[5] is 'w'.
        const std::string_view point = mount.point == "/" ? std::string_view() : std::string_view(mount.point);
        const bool holds = path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
        // The longest point wins; among equal ones the last listed, which hides the others.
        if (holds && (holding == nullptr || point.size() >= longest)) {
            holding = &mount;
            longest = point.size();
        }
    }
    // Null when no point matches, as with an empty list.
    return holding;
}

}  // namespace brimly
