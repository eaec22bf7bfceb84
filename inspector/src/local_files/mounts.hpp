#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which file systems the page may read from on Linux: local disks only. A network or FUSE file
// system may never answer (and a reader stuck on it cannot be stopped), and virtual ones (proc,
// sysfs, debugfs…) act on a read or show the program's own state. Decided from the mount table
// before the file system is touched, and again on the open file.
namespace brimly {

struct Mount {
    std::string point;  // decoded: "\040" is a blank
    std::string type;   // "ext4", "fuse.sshfs", …

    friend bool operator==(const Mount&, const Mount&) = default;
};

// The mounts that /proc/self/mountinfo lists, in its order; lines it cannot read are skipped.
std::vector<Mount> parse_mountinfo(std::string_view text);

// Whether files on a file system of this type may be read.
bool is_local_disk_type(std::string_view type);

// The mount that holds `path` (absolute, without symbolic links): the last listed of those whose
// point is `path` or one of its parent folders, since a later mount hides an earlier one.
const Mount* mount_holding(std::string_view path, const std::vector<Mount>& mounts);

}  // namespace brimly
