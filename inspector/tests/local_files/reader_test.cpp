// What the frontend's page may read from disk: the file:// address forms, the objects that are
// and are not read, the size cap, and the encoding the bytes travel in.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "local_files/reader.hpp"

namespace brimly {
namespace {

namespace fs = std::filesystem;

// One address, the path style it is read in, and the path it must yield.
struct AddressCase {
    const char* address;
    PathStyle style;
    std::optional<std::string> path;  // none: refused
};

// Lets gtest name each parameterized case by its address in test output instead of by a byte dump.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

// Each AddressCase below becomes its own test run.
class LocalFilePath : public ::testing::TestWithParam<AddressCase> {};

// Either the address maps to exactly the expected path or it is refused with the "not a local file
// address" message.
TEST_P(LocalFilePath, NamesExactlyTheFileOrIsRefused) {
    const AddressCase& c = GetParam();
    const auto path = local_file_path(c.address, c.style);
    if (c.path) {
        ASSERT_TRUE(path) << path.error().render();
        EXPECT_EQ(*path, *c.path);
    } else {
        // The message is streamed only when the assertion fails, that is when path holds a value,
        // so dereferencing it there is valid.
        ASSERT_FALSE(path) << *path;
        // The first message of the error holds the refusal reason, checked by its prefix only.
        EXPECT_TRUE(path.error().messages().front().starts_with("not a local file address: "))
            << path.error().render();
    }
}

constexpr auto POSIX = PathStyle::posix;
constexpr auto WINDOWS = PathStyle::windows;
// An empty optional marks a case that must be refused.
const std::optional<std::string> REFUSED;

// Scheme and "localhost" compare case-insensitively and any other host is refused. "." and ".."
// are resolved after splitting at slashes and stop at the root, so "/../../etc/hosts" gives
// "/etc/hosts". Escapes are decoded per name, so an escaped slash or backslash, a NUL, a malformed
// escape or bytes that are not UTF-8 are refused, as are a query and a fragment. Windows paths
// need one drive letter ("C|" counts as "C:"), come out with backslashes and admit no further
// colon, even escaped.
INSTANTIATE_TEST_SUITE_P(
    Forms, LocalFilePath,
    ::testing::Values(
        AddressCase{"file:///home/u/app/src/app.ts", POSIX, "/home/u/app/src/app.ts"},
        AddressCase{"file://localhost/home/u/app.ts", POSIX, "/home/u/app.ts"},
        AddressCase{"FILE://LocalHost/a.ts", POSIX, "/a.ts"},
        // What a map's "../src/app.ts" becomes, and dots that try to climb above the root.
        AddressCase{"file:///p/dist/../src/./app.ts", POSIX, "/p/src/app.ts"},
        AddressCase{"file:///../../etc/hosts", POSIX, "/etc/hosts"},
        AddressCase{"file:///p/%2e%2E/q/%2e/r", POSIX, "/q/r"},
        AddressCase{"file:///p/src/..", POSIX, "/p/"},
        AddressCase{"file:///src/%C3%BCn%C3%AFc%C3%B6d%C3%A9.ts", POSIX, "/src/ünïcödé.ts"},
        AddressCase{"file:///src/with%20space%25.ts", POSIX, "/src/with space%.ts"},
        AddressCase{"file:///a\\b.ts", POSIX, "/a/b.ts"},
        AddressCase{"file:///a//b.ts", POSIX, "/a//b.ts"},
        AddressCase{"file:///", POSIX, "/"},
        AddressCase{"http://localhost/a.ts", POSIX, REFUSED},
        AddressCase{"devtools://localhost/a.ts", POSIX, REFUSED},
        AddressCase{"file:/a.ts", POSIX, REFUSED},
        AddressCase{"file:a.ts", POSIX, REFUSED},
        AddressCase{"file://", POSIX, REFUSED},
        AddressCase{"file://localhost", POSIX, REFUSED},
        AddressCase{"file://server/share/a.ts", POSIX, REFUSED},
        AddressCase{"file://localhost.evil/a.ts", POSIX, REFUSED},
        AddressCase{"file:///a.ts?x=1", POSIX, REFUSED},
        AddressCase{"file:///a.ts#x", POSIX, REFUSED},
        AddressCase{"file:///a%3Fb", POSIX, "/a?b"},
        // An escaped slash would join names the address keeps apart: "a%2F..%2F" is one name.
        AddressCase{"file:///p/a%2F..%2F..%2Fetc%2Fhosts", POSIX, REFUSED},
        AddressCase{"file:///a%00.ts", POSIX, REFUSED},
        AddressCase{"file:///a%zz.ts", POSIX, REFUSED},
        AddressCase{"file:///a%2", POSIX, REFUSED},
        AddressCase{"file:///a%", POSIX, REFUSED},
        AddressCase{"file:///%FF.ts", POSIX, REFUSED},
        AddressCase{"file:///C:/Users/u/app/src/app.ts", WINDOWS, "C:\\Users\\u\\app\\src\\app.ts"},
        AddressCase{"file://localhost/d:/a.ts", WINDOWS, "d:\\a.ts"},
        AddressCase{"file:///C|/a.ts", WINDOWS, "C:\\a.ts"},
        AddressCase{"file:///C:/", WINDOWS, "C:\\"},
        AddressCase{"file:///C:/../../Windows/win.ini", WINDOWS, "C:\\Windows\\win.ini"},
        AddressCase{"file:///C:\\p\\dist\\..\\src\\app.ts", WINDOWS, "C:\\p\\src\\app.ts"},
        AddressCase{"file:///C:/%E6%BA%90/%C3%A4pp.ts", WINDOWS, "C:\\源\\äpp.ts"},
        AddressCase{"file:///C:/a%5C..%5Cb.ts", WINDOWS, REFUSED},
        AddressCase{"file:///C:/a.ts:secret", WINDOWS, REFUSED},
        AddressCase{"file:///C:/a%3A.ts", WINDOWS, REFUSED},
        AddressCase{"file:///home/u/a.ts", WINDOWS, REFUSED},
        AddressCase{"file:///CC:/a.ts", WINDOWS, REFUSED},
        AddressCase{"file://server/share/a.ts", WINDOWS, REFUSED},
        AddressCase{"file:///C:/a.ts?raw", WINDOWS, REFUSED}));

// A folder of the test's own, gone with the test.
class LocalFileRead : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the running test so that no two tests share a folder.
        folder_ = fs::temp_directory_path() /
                  ("brimly-local-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears whatever an interrupted earlier run left under the same name.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        // locked.ts may have had all its permissions taken away, and giving them back first lets
        // remove_all delete it. The error_code overloads keep a failure here from throwing during
        // teardown.
        fs::permissions(folder_ / "locked.ts", fs::perms::owner_all, ec);
        fs::remove_all(folder_, ec);
    }

    fs::path write(const std::string& name, const std::string& bytes) const {
        // Going through std::u8string makes the name's bytes be taken as UTF-8, whatever the
        // platform's narrow encoding.
        const fs::path path = folder_ / fs::path(std::u8string(name.begin(), name.end()));
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The path's UTF-8 bytes as a std::string, the form the reader's functions take and quote in
    // their messages.
    static std::string utf8(const fs::path& path) {
        const auto text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    // The address node gives a script at `path`: every byte but the plain ones escaped.
    static std::string address_of(const fs::path& path) {
        const std::string generic = [&] {
            // The generic form uses forward slashes, so a Windows "C:\dir" becomes "C:/dir".
            const auto text = path.generic_u8string();
            return std::string(text.begin(), text.end());
        }();
        std::string address = "file://";
        if (!generic.starts_with("/")) address += "/";
        for (const char c : generic) {
            const auto byte = static_cast<unsigned char>(c);
            // Letters, digits and "/._-:" are kept as they are. Every other byte is escaped, so a
            // space becomes "%20" and "#" becomes "%23".
            if (std::isalnum(byte) != 0 || std::string_view("/._-:").find(c) != std::string_view::npos) {
                address.push_back(c);
            } else {
                static constexpr char HEX[] = "0123456789ABCDEF";
                // High nibble first, then low: byte 0x23 gives '2' then '3'.
                address += {'%', HEX[byte >> 4], HEX[byte & 15]};
            }
        }
        return address;
    }

    // Created in SetUp and removed in TearDown; every file a test writes lives here.
    fs::path folder_;
};

// Bytes no text decoding would keep: a NUL, a lone continuation byte, a gzip header.
const std::string BINARY("\x1f\x8b\x08\0\x80 map \xff\n", 13);

// Passing 16 as the cap shows the limit is inclusive: 16 bytes are read, and 17 are refused with
// the cap named in the message.
TEST_F(LocalFileRead, RegularFilesGiveTheirExactBytesUpToTheCap) {
    const auto exact = write("app.js.map", BINARY);
    const auto empty = write("empty.ts", "");
    const auto at_cap = write("at-cap.ts", std::string(16, 'x'));
    const auto over_cap = write("over-cap.ts", std::string(17, 'x'));

    // The NUL and the 0xff come back unchanged. The gzip header at the start does not block this
    // call; only the address form refuses gzip.
    EXPECT_EQ(read_local_file(utf8(exact)), BINARY);
    EXPECT_EQ(read_local_file(utf8(empty)), "");
    EXPECT_EQ(read_local_file(utf8(at_cap), 16), std::string(16, 'x'));
    const auto refused = read_local_file(utf8(over_cap), 16);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().messages().back(), "cannot read " + utf8(over_cap) + ": larger than 16 bytes");
}

TEST_F(LocalFileRead, AddressOfAFileWithAUtf8NameReadsIt) {
    const auto path = write("ünïcödé 源 #1.ts", "const a: number = 1;\n");
    const std::string address = address_of(path);
    EXPECT_EQ(read_local_file_address(address), "const a: number = 1;\n") << address;
    // The same folder by another road: a ".." and the host's name.
    const std::string roundabout =
        "file://localhost" + address.substr(7, address.rfind('/') - 7) + "/../" +
        address_of(folder_.filename()).substr(8) + address.substr(address.rfind('/'));
    EXPECT_EQ(read_local_file_address(roundabout), "const a: number = 1;\n") << roundabout;
}

TEST_F(LocalFileRead, WhatIsNoRegularFileOrIsMissingIsRefused) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"directory", utf8(folder_)},
        {"missing", utf8(folder_ / "missing.ts")},
    };
#ifndef _WIN32
    // Left without a writer, so a reader that blocked on opening it would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(utf8(folder_ / "pipe.ts").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder_ / "zero.ts");
    // A link to the test's own folder: links are followed, and what they reach must itself be a
    // regular file.
    fs::create_symlink(folder_, folder_ / "folder.ts");
    cases.insert(cases.end(), {
        {"device", "/dev/zero"},
        {"pipe without a writer (must not wait for one)", utf8(folder_ / "pipe.ts")},
        {"link to a device", utf8(folder_ / "zero.ts")},
        {"link to a directory", utf8(folder_ / "folder.ts")},
        // A regular file whose reading fails, whoever reads it.
        {"unreadable", "/proc/self/mem"},
    });
#endif
    // Every refusal names the path it was given, as "cannot read <path>", whatever the reason.
    for (const auto& [what, path] : cases) {
        const auto read = read_local_file(path);
        ASSERT_FALSE(read) << what;
        EXPECT_TRUE(read.error().render().starts_with("cannot read " + path)) << what << ": " << read.error().render();
    }
    // A missing file's message also carries the operating system's error number.
    EXPECT_NE(read_local_file(utf8(folder_ / "missing.ts")).error().render().find("(os error "), std::string::npos);
}

#ifndef _WIN32
TEST_F(LocalFileRead, LinkToARegularFileIsReadAsThatFile) {
    const auto target = write("app.ts", "let x = 1;\n");
    fs::create_symlink(target, folder_ / "linked.ts");
    // The link is followed and the target's bytes are returned.
    EXPECT_EQ(read_local_file(utf8(folder_ / "linked.ts")), "let x = 1;\n");
}

TEST_F(LocalFileRead, FileTheUserMayNotReadIsRefused) {
    // Root reads a file whatever its mode: this case only means something for other users.
    if (geteuid() == 0) GTEST_SKIP() << "running as root, who may read any file";
    const auto path = write("locked.ts", "secret");
    // No permission bits at all; TearDown restores them so the folder can be removed.
    fs::permissions(path, fs::perms::none);
    const auto read = read_local_file(utf8(path));
    ASSERT_FALSE(read);
    // The error number for the denied open ends up in the message.
    EXPECT_NE(read.error().render().find("(os error 13)"), std::string::npos) << read.error().render();
}
#endif

TEST_F(LocalFileRead, GzipContentIsRefused) {
    // The frontend unpacks gzip itself, past every cap.
    const auto gzip = write("bundle.js.map", BINARY);
    // A gzip header at the start of a file reached by address is refused with its own message.
    const auto refused = read_local_file_address(address_of(gzip));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "cannot read " + utf8(gzip) + ": gzip content is not read");
    // Only the first gzip byte matches, so the file is read: the check looks past the first byte.
    const auto almost = write("almost.js", "\x1f not gzip");
    EXPECT_EQ(read_local_file_address(address_of(almost)), "\x1f not gzip");
}

// Matching ignores case, anything after the first dot, and trailing dots or spaces before it.
// "COM10", a bare "COM" and longer names that contain a device name, such as "CONSOLE" or "xCON",
// are no devices.
TEST(LocalFileDeviceNames, EverySpellingOfADeviceIsOne) {
    for (const char* device : {"CON", "con", "Con.txt", "NUL", "nul.js.map", "PRN", "AUX", "COM1", "com9.log", "LPT1",
                               "lpt3", "COM\xC2\xB9", "CONIN$", "conout$", "NUL .js", "CON."}) {
        EXPECT_TRUE(is_reserved_device_name(device)) << device;
    }
    for (const char* name : {"CONSOLE", "icon", "NULL", "COM", "COM10", "LPT", "xCON", "app.ts", "", "C:"}) {
        EXPECT_FALSE(is_reserved_device_name(name)) << name;
    }
}

#ifndef _WIN32
TEST_F(LocalFileRead, VirtualFileSystemsAreRefusedBeforeAnyRead) {
    // Reading /proc/kmsg would take the kernel's log from its reader, and environ shows the
    // program's environment; pagemap would cost 64 MiB a request.
    fs::create_symlink("/proc/self/environ", folder_ / "environ.map");
    // The link to environ is refused the same way, so the mount check applies to where a link
    // leads.
    for (const std::string& path : std::vector<std::string>{"/proc/kmsg", "/proc/self/environ", "/proc/self/pagemap", "/proc/self/status",
                                   "/sys/kernel/notes", utf8(folder_ / "environ.map")}) {
        const auto read = read_local_file(path);
        ASSERT_FALSE(read) << path;
        // The refusal names the mount's kind, not a failed read.
        EXPECT_NE(read.error().render().find("not on a local disk"), std::string::npos) << read.error().render();
    }
}
#endif

// One, two and three leftover bytes give "==", "=" and no padding, and a fourth byte starts a
// second group.
TEST(EncodeBase64, EveryTailLengthAndEveryByte) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("f"), "Zg==");
    EXPECT_EQ(encode_base64("fo"), "Zm8=");
    EXPECT_EQ(encode_base64("foo"), "Zm9v");
    EXPECT_EQ(encode_base64("foob"), "Zm9vYg==");
    // Bytes 0xff 0xfe 0x00 0x3f: the '/' is the standard alphabet's last character, and the NUL is
    // encoded instead of ending the input.
    EXPECT_EQ(encode_base64(std::string("\xff\xfe\0\x3f", 4)), "//4APw==");
}

}  // namespace
}  // namespace brimly
