// Host tool of the build: turns a directory of frontend files into the bundle table.
//
//   brimly_bundle_tool --root DIR --header OUT.hpp --source OUT.cpp --asm OUT.s
//                      --format elf|coff [--depfile OUT.d]
//
// The header declares the table's shape (count, key size), the source defines the records,
// and the assembler file places every file's bytes into read-only data with .incbin, so the
// compiler never sees the content. The depfile names every file and directory read, which lets
// ninja regenerate when a file changes and when one is added or removed (the directory's time
// changes) without a configure-time glob.
//
// With SOURCE_DATE_EPOCH set (Debian's reproducible-builds convention), no file time in the table
// is later than it: a checkout's files carry the time they were checked out, so two checkouts of
// one commit would otherwise give two different programs.
#include "common/ascii.hpp"
#include "common/error_chain.hpp"
#include "common/utf8.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using brimly::ErrorChain;
using brimly::fail;
using brimly::Result;

namespace {

// Each file starts on this boundary inside the content blob.
constexpr std::size_t CONTENT_ALIGN = 16;
constexpr std::string_view CONTENT_SYMBOL = "brimly_frontend_content";
constexpr std::string_view PATHS_SYMBOL = "brimly_frontend_paths";

enum class ObjectFormat { elf, coff };

struct Options {
    fs::path root;
    fs::path header;
    fs::path source;
    fs::path assembly;
    std::optional<fs::path> depfile;
    ObjectFormat format = ObjectFormat::elf;
};

struct Record {
    std::string path;       // relative, "/" between segments
    fs::path file;          // absolute, for .incbin and the depfile
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // inside the content blob
    std::array<std::uint8_t, 32> sha256{};
    std::optional<std::uint64_t> modified;
    std::optional<std::uint64_t> created;
};

Result<Options> parse_options(int argc, char** argv) {
    Options options;
    bool have_format = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc) return fail("missing value after " + std::string(flag));
        std::string_view value = argv[++i];
        if (flag == "--root") options.root = value;
        else if (flag == "--header") options.header = value;
        else if (flag == "--source") options.source = value;
        else if (flag == "--asm") options.assembly = value;
        else if (flag == "--depfile") options.depfile = fs::path(value);
        else if (flag == "--format") {
            if (value == "elf") options.format = ObjectFormat::elf;
            else if (value == "coff") options.format = ObjectFormat::coff;
            else return fail("unknown object format \"" + std::string(value) + "\" (elf or coff)");
            have_format = true;
        } else {
            return fail("unknown option " + std::string(flag));
        }
    }
    if (options.root.empty() || options.header.empty() || options.source.empty() ||
        options.assembly.empty() || !have_format) {
        return fail(
            "usage: brimly_bundle_tool --root DIR --header OUT.hpp --source OUT.cpp --asm OUT.s "
            "--format elf|coff [--depfile OUT.d]");
    }
    return options;
}

std::optional<std::uint64_t> seconds(std::int64_t value) {
    if (value < 0) return std::nullopt;  // before the epoch: not representable, so absent
    return static_cast<std::uint64_t>(value);
}

// Reads one file's bytes and times through the same descriptor, so they describe one file.
Result<void> read_record(Record& record) {
    const std::string name = record.file.string();
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(ErrorChain::from_system_error(errno).wrap("open \"" + name + "\""));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

#if defined(__linux__)
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_SIZE | STATX_MTIME | STATX_BTIME, &stx) != 0) {
        return fail(ErrorChain::from_system_error(errno).wrap("stat \"" + name + "\""));
    }
    if (stx.stx_mask & STATX_MTIME) record.modified = seconds(stx.stx_mtime.tv_sec);
    if (stx.stx_mask & STATX_BTIME) record.created = seconds(stx.stx_btime.tv_sec);
#else
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(ErrorChain::from_system_error(errno).wrap("stat \"" + name + "\""));
    }
    record.modified = seconds(st.st_mtime);
#endif

    std::vector<unsigned char> bytes;
    std::array<unsigned char, 1 << 16> chunk;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorChain::from_system_error(errno).wrap("read \"" + name + "\""));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
    }
    record.size = bytes.size();

    unsigned int digest_size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), record.sha256.data(), &digest_size, EVP_sha256(),
                   nullptr) != 1 ||
        digest_size != record.sha256.size()) {
        return fail("sha-256 of \"" + name + "\" failed");
    }
    return {};
}

struct Walk {
    std::vector<Record> records;
    std::vector<fs::path> directories;
};

Result<Walk> walk(const fs::path& root) {
    Walk result;
    std::error_code ec;
    const fs::path base = fs::absolute(root, ec).lexically_normal();
    if (ec) return fail(ErrorChain::from_system_error(ec.value()).wrap("resolve \"" + root.string() + "\""));
    if (!fs::is_directory(base, ec)) return fail("\"" + root.string() + "\" is not a directory");
    result.directories.push_back(base);

    fs::recursive_directory_iterator it(base, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const fs::path relative = entry.path().lexically_relative(base);
        std::string rel = relative.generic_string();
        const fs::file_status own = entry.symlink_status(ec);
        if (ec) break;
        const fs::file_status target = fs::is_symlink(own) ? entry.status(ec) : own;
        if (ec) break;

        if (fs::is_directory(target)) {
            // A linked directory would not be walked; refuse it rather than drop its files.
            if (fs::is_symlink(own)) return fail("\"" + rel + "\" is a link to a directory");
            result.directories.push_back(entry.path());
            continue;
        }
        if (!fs::is_regular_file(target)) return fail("\"" + rel + "\" is not a regular file");
        // Lookup turns "\" into "/", so a name holding one could never be found.
        if (rel.find('\\') != std::string::npos) return fail("\"" + rel + "\" holds a backslash");
        if (!brimly::is_valid_utf8(rel)) return fail("\"" + rel + "\" is not valid utf-8");

        Record record;
        record.path = std::move(rel);
        record.file = entry.path();
        if (auto read = read_record(record); !read) return fail(std::move(read.error()));
        result.records.push_back(std::move(record));
    }
    if (ec) return fail(ErrorChain::from_system_error(ec.value()).wrap("walk \"" + root.string() + "\""));

    // Byte order: std::string compares through char_traits<char>, which is memcmp, unsigned.
    std::sort(result.records.begin(), result.records.end(),
              [](const Record& a, const Record& b) { return a.path < b.path; });
    std::uint64_t offset = 0;
    for (Record& record : result.records) {
        record.offset = offset;
        offset += (record.size + CONTENT_ALIGN - 1) / CONTENT_ALIGN * CONTENT_ALIGN;
    }
    return result;
}

// SOURCE_DATE_EPOCH in seconds, none when it is unset or empty. A value that is not a number is
// refused rather than ignored: the build asked for reproducible output and would not get it.
Result<std::optional<std::uint64_t>> source_date_epoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0') return std::optional<std::uint64_t>{};
    const char* end = text + std::strlen(text);
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || stop != end) {
        return fail("SOURCE_DATE_EPOCH \"" + std::string(text) + "\" is not a number of seconds since the epoch");
    }
    return std::optional<std::uint64_t>{value};
}

// Times later than `epoch` become `epoch`; earlier ones and absent ones stay as they are.
void clamp_times(Walk& walk, std::uint64_t epoch) {
    for (Record& record : walk.records) {
        for (std::optional<std::uint64_t>* time : {&record.modified, &record.created}) {
            if (*time && **time > epoch) *time = epoch;
        }
    }
}

// Octal escapes for everything but plain printable ASCII: three digits never swallow the next
// character, and both C++ and the GNU assembler read them.
std::string escaped_literal(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            const char digits[] = {'\\', static_cast<char>('0' + (u >> 6)),
                                   static_cast<char>('0' + ((u >> 3) & 7)),
                                   static_cast<char>('0' + (u & 7))};
            out.append(digits, sizeof digits);
        }
    }
    out += '"';
    return out;
}

std::string time_literal(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) + "ull" : "std::nullopt";
}

std::uint64_t blob_size(const Walk& walk) {
    // One trailing byte keeps the blob non-empty when every file is.
    if (walk.records.empty()) return 1;
    const Record& last = walk.records.back();
    return last.offset + (last.size + CONTENT_ALIGN - 1) / CONTENT_ALIGN * CONTENT_ALIGN + 1;
}

std::uint64_t path_bytes(const Walk& walk) {
    std::uint64_t total = 1;  // and a trailing byte, as for the content
    for (const Record& r : walk.records) total += r.path.size();
    return total;
}

// The search's probes, laid out as the lookup makes them. The lookup halves base and size with
// fixed offsets, so for each step the record probed and the index range the key must lie in are
// known ahead. When the key is a record of that range, two facts make a probe cheap:
// - the key shares with the probed path every byte that the range's first and last paths share,
//   so the comparison may start after them ("skip");
// - the key sorts at or after the probed path exactly when its first q + 1 bytes do, q being
//   where the probed path parts from the path before it, so the comparison may stop there
//   ("limit" bytes from skip).
// A key that is no record may be steered wrongly, which only lands the search on a record that
// the final exact comparison rejects. The lookup compares WINDOW bytes from skip as big-endian
// words, and the rest up to limit only when those are equal.
constexpr std::size_t WINDOW = 16;

struct ProbePlan {
    std::vector<std::size_t> skip;   // per record
    std::vector<std::size_t> limit;  // per record
    std::size_t key_bytes = 0;       // the normalised key's buffer: every window fits into it
};

std::size_t common_prefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

unsigned byte_at(std::string_view text, std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// Mirrors the lookup's probe: path <= key, judged on bytes [skip, skip + WINDOW) with both
// zero-padded, then on the bytes up to limit when those tie.
bool probe_at_or_before(std::string_view path, std::string_view key, std::size_t skip, std::size_t limit) {
    for (std::size_t i = skip; i < skip + std::max(WINDOW, limit); ++i) {
        const unsigned p = byte_at(path, i), k = byte_at(key, i);
        if (p != k) return p < k;
    }
    return true;
}

Result<ProbePlan> plan_probes(const Walk& walk) {
    const std::vector<Record>& records = walk.records;
    std::vector<std::size_t> halves, sizes;
    for (std::size_t size = records.size(); size > 1; size -= size / 2) {
        sizes.push_back(size);
        halves.push_back(size / 2);
    }
    constexpr std::size_t UNPROBED = static_cast<std::size_t>(-1);
    ProbePlan plan;
    plan.skip.assign(records.size(), UNPROBED);
    plan.limit.assign(records.size(), 0);
    // Every base each step can start from; a record probed from several takes the least skip.
    std::vector<std::size_t> bases = {0};
    for (std::size_t step = 0; step < halves.size(); ++step) {
        std::vector<std::size_t> next;
        for (const std::size_t base : bases) {
            const std::size_t mid = base + halves[step];
            const std::size_t shared = common_prefix(records[base].path, records[base + sizes[step] - 1].path);
            plan.skip[mid] = std::min(plan.skip[mid], shared);
            next.push_back(base);
            next.push_back(mid);
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        bases = std::move(next);
    }
    std::size_t longest = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        longest = std::max(longest, records[i].path.size());
        if (plan.skip[i] == UNPROBED) {
            plan.skip[i] = 0;
            continue;
        }
        plan.limit[i] = common_prefix(records[i - 1].path, records[i].path) + 1 - plan.skip[i];
    }
    // The reasoning above, checked: the search lands on every record.
    for (std::size_t target = 0; target < records.size(); ++target) {
        std::size_t base = 0;
        for (const std::size_t half : halves) {
            const std::size_t mid = base + half;
            if (probe_at_or_before(records[mid].path, records[target].path, plan.skip[mid], plan.limit[mid])) {
                base = mid;
            }
        }
        if (base != target) return fail("the search misses \"" + records[target].path + "\"");
    }
    plan.key_bytes = (longest + WINDOW + 15) / 16 * 16;
    return plan;
}

std::string render_header(const Walk& walk, const ProbePlan& plan) {
    std::ostringstream out;
    out << "// Generated by brimly_bundle_tool: the shape of the frontend bundle. Do not edit.\n"
           "#pragma once\n\n"
           "#include \"frontend/bundle.hpp\"\n\n"
           "#include <array>\n#include <cstddef>\n#include <cstdint>\n\n"
           "namespace brimly::bundle_data {\n\n"
        << "inline constexpr std::size_t COUNT = " << walk.records.size() << ";\n"
        << "// The normalised key, zero-padded: room for the longest path and every window.\n"
        << "inline constexpr std::size_t KEY_BYTES = " << plan.key_bytes << ";\n\n"
        << "// What the search reads of the record it probes: the path's 16 bytes from skip on, zero-padded,\n"
           "// as big-endian words (comparing them as integers orders the bytes); how many bytes from skip\n"
           "// decide; and the whole path, for those beyond the words and the final comparison.\n"
           "struct alignas(32) Probe {\n"
           "    std::uint64_t high;\n"
           "    std::uint64_t low;\n"
           "    const char* path;\n"
           "    std::uint32_t length;\n"
           "    std::uint16_t skip;\n"
           "    std::uint16_t limit;\n"
           "};\n\n"
           "extern const std::array<Probe, COUNT> PROBES;\n"
           "extern const std::array<FrontendAsset, COUNT> RECORDS;\n\n"
           "}  // namespace brimly::bundle_data\n";
    return out.str();
}

std::string render_source(const Walk& walk, const ProbePlan& plan) {
    std::vector<std::size_t> path_offsets;
    std::size_t path_offset = 0;
    for (const Record& r : walk.records) {
        path_offsets.push_back(path_offset);
        path_offset += r.path.size();
    }
    std::ostringstream out;
    out << "// Generated by brimly_bundle_tool: the frontend bundle's records. Do not edit.\n"
           "#include \"frontend_bundle_table.hpp\"\n\n"
           "#include <optional>\n#include <span>\n\n"
        << "extern \"C\" const std::byte " << CONTENT_SYMBOL << "[" << blob_size(walk) << "];\n\n"
        << "extern \"C\" const char " << PATHS_SYMBOL << "[" << path_bytes(walk) << "];\n\n"
        << "namespace brimly::bundle_data {\n\n"
        << "constinit const std::array<Probe, COUNT> PROBES{{\n";
    for (std::size_t i = 0; i < walk.records.size(); ++i) {
        const Record& r = walk.records[i];
        std::uint64_t words[2] = {0, 0};
        for (std::size_t b = 0; b < WINDOW; ++b) {
            words[b / 8] |= std::uint64_t{byte_at(r.path, plan.skip[i] + b)} << (56 - 8 * (b % 8));
        }
        char text[64];
        std::snprintf(text, sizeof text, "    {0x%016llxull, 0x%016llxull, ", static_cast<unsigned long long>(words[0]),
                      static_cast<unsigned long long>(words[1]));
        out << text << PATHS_SYMBOL << " + " << path_offsets[i] << ", " << r.path.size() << ", " << plan.skip[i]
            << ", " << plan.limit[i] << "},\n";
    }
    out << "}};\n\nconstinit const std::array<FrontendAsset, COUNT> RECORDS{{\n";
    for (std::size_t i = 0; i < walk.records.size(); ++i) {
        const Record& r = walk.records[i];
        out << "    {std::string_view{" << PATHS_SYMBOL << " + " << path_offsets[i] << ", " << r.path.size()
            << "},\n     std::span<const std::byte>{" << CONTENT_SYMBOL << " + " << r.offset << ", "
            << r.size << "},\n     {";
        char hex[8];
        for (std::size_t b = 0; b < r.sha256.size(); ++b) {
            std::snprintf(hex, sizeof hex, "0x%02x", r.sha256[b]);
            out << (b ? "," : "") << hex;
        }
        out << "},\n     " << time_literal(r.modified) << ", " << time_literal(r.created) << "},\n";
    }
    out << "}};\n\n}  // namespace brimly::bundle_data\n";
    return out.str();
}

std::string render_assembly(const Walk& walk, ObjectFormat format) {
    std::ostringstream out;
    out << "/* Generated by brimly_bundle_tool: the frontend bundle's content. Do not edit. */\n";
    if (format == ObjectFormat::elf) {
        out << "    .section .rodata.brimly_frontend,\"a\",@progbits\n"
            << "    .globl " << CONTENT_SYMBOL << "\n"
            << "    .type " << CONTENT_SYMBOL << ", @object\n";
    } else {
        out << "    .section .rdata,\"dr\"\n"
            << "    .globl " << CONTENT_SYMBOL << "\n";
    }
    out << "    .balign 64\n" << CONTENT_SYMBOL << ":\n";
    for (std::size_t i = 0; i < walk.records.size(); ++i) {
        const Record& r = walk.records[i];
        const std::uint64_t padded = (r.size + CONTENT_ALIGN - 1) / CONTENT_ALIGN * CONTENT_ALIGN;
        out << "/* record " << i << " */\n"
            << "    .incbin " << escaped_literal(r.file.string()) << "\n";
        // The table was written from the size read here; a file that changed in between must
        // fail the build rather than shift every later record.
        out << "    .if . - " << CONTENT_SYMBOL << " - " << r.offset + r.size << "\n"
            << "    .error " << escaped_literal("frontend file changed during the build: " + r.path) << "\n"
            << "    .endif\n";
        if (padded != r.size) out << "    .zero " << padded - r.size << "\n";
    }
    out << "    .byte 0\n";
    if (format == ObjectFormat::elf) {
        out << "    .size " << CONTENT_SYMBOL << ", . - " << CONTENT_SYMBOL << "\n"
            << "    .globl " << PATHS_SYMBOL << "\n"
            << "    .type " << PATHS_SYMBOL << ", @object\n";
    } else {
        out << "    .globl " << PATHS_SYMBOL << "\n";
    }
    // The paths, back to back in table order; the records point into this run.
    out << PATHS_SYMBOL << ":\n";
    for (const Record& r : walk.records) out << "    .ascii " << escaped_literal(r.path) << "\n";
    out << "    .byte 0\n";
    if (format == ObjectFormat::elf) {
        out << "    .size " << PATHS_SYMBOL << ", . - " << PATHS_SYMBOL << "\n"
            << "    .section .note.GNU-stack,\"\",@progbits\n";
    }
    return out.str();
}

// A name a depfile can carry through CMake's rewrite to ninja: ninja's plain characters and the
// escaped space. "$" and "#" have escapes in ninja, but CMake drops them when it rewrites the
// file; quotes, "*", "&" and the like have no spelling at all.
bool depfile_expressible(std::string_view name) {
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = brimly::ascii::is_alpha(c) || brimly::ascii::is_digit(c) ||
                           std::string_view("+,/_:.~(){}%=@[]!-").find(c) != std::string_view::npos ||
                           u >= 0x80;
        if (!plain && c != ' ') return false;
    }
    return true;
}

std::string depfile_escape(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == ' ') out += '\\';
        out += c;
    }
    return out;
}

Result<std::string> render_depfile(const Walk& walk, const Options& options) {
    const std::string target = fs::absolute(options.source).lexically_normal().string();
    if (!depfile_expressible(target) || !depfile_expressible(walk.directories.front().string())) {
        return fail("the build and frontend directories must not hold characters a depfile cannot "
                    "spell (quotes, \"$\", \"#\", \"*\", \"&\" and the like)");
    }
    std::string out = depfile_escape(target) + ":";
    // Directories catch added and removed files. A file whose name a depfile cannot spell is
    // caught only that way: a change to its content alone needs a clean build.
    for (const fs::path& dir : walk.directories) {
        if (depfile_expressible(dir.string())) out += " \\\n  " + depfile_escape(dir.string());
    }
    for (const Record& r : walk.records) {
        if (depfile_expressible(r.file.string())) out += " \\\n  " + depfile_escape(r.file.string());
    }
    out += "\n";
    return out;
}

// Writes only when the text differs, so an unchanged header does not recompile its users.
Result<void> write_if_changed(const fs::path& file, const std::string& text) {
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::ostringstream existing;
            existing << in.rdbuf();
            if (existing.str() == text) return {};
        }
    }
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return fail("write \"" + temporary.string() + "\" failed");
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) return fail(ErrorChain::from_system_error(ec.value()).wrap("replace \"" + file.string() + "\""));
    return {};
}

Result<void> run(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) return fail(std::move(options.error()));
    auto epoch = source_date_epoch();
    if (!epoch) return fail(std::move(epoch.error()));
    auto walked = walk(options->root);
    if (!walked) return fail(std::move(walked.error()).wrap("read frontend directory \"" +
                                                             options->root.string() + "\""));
    if (*epoch) clamp_times(*walked, **epoch);
    std::optional<std::string> depfile;
    if (options->depfile) {
        auto text = render_depfile(*walked, *options);
        if (!text) return fail(std::move(text.error()));
        depfile = std::move(*text);
    }
    auto plan = plan_probes(*walked);
    if (!plan) return fail(std::move(plan.error()));
    for (auto [file, text] : {std::pair{&options->header, render_header(*walked, *plan)},
                              std::pair{&options->source, render_source(*walked, *plan)},
                              std::pair{&options->assembly, render_assembly(*walked, options->format)}}) {
        if (auto written = write_if_changed(*file, text); !written) return written;
    }
    // Last, so a failed run leaves no depfile claiming up-to-date outputs.
    if (depfile) {
        if (auto written = write_if_changed(*options->depfile, *depfile); !written) return written;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (auto result = run(argc, argv); !result) {
        std::fputs(("brimly_bundle_tool: error: " + result.error().render() + "\n").c_str(), stderr);
        return 1;
    }
    return 0;
}
