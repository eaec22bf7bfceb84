// Which file systems the page may read from on Linux: the mount table as the kernel lists it, the
// mount that holds a path, and the types that are local disks.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "local_files/mounts.hpp"

namespace brimly {
namespace {

TEST(LocalMounts, TheMountTableDecidesBeforeTheFileSystemIsAsked) {
    // Lines in the kernel's mountinfo form: the fifth field is the mount point, with a space
    // written as the octal escape \040, and the type is the first field after the lone "-".
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
        "24 22 0:40 / /home/u/remote\\040share rw master:2 - fuse.sshfs u@host: rw\n"
        "25 22 0:41 / /mnt/nfs rw - nfs4 server:/x rw\n"
        "26 22 0:42 / /tmp rw - tmpfs tmpfs rw\n"
        "27 25 0:43 / /mnt/nfs/local rw - ext4 /dev/sdb1 rw\n"
        "broken line\n";
    const auto mounts = parse_mountinfo(table);
    // Seven lines give six mounts: the line that fits no such form is skipped instead of failing
    // the parse.
    ASSERT_EQ(mounts.size(), 6u);
    EXPECT_EQ(mounts[2], (Mount{"/home/u/remote share", "fuse.sshfs"}));

    // The deepest mount whose point is a whole-component prefix wins: "/mnt/nfs/local/x.map" lands
    // on the nested ext4, not nfs4, while "/home/u/remote sharex/a" falls back to the root ext4.
    const std::pair<const char*, const char*> holding[] = {
        {"/home/u/app.ts", "ext4"},          {"/proc/self/environ", "proc"},
        {"/home/u/remote share/a.map", "fuse.sshfs"}, {"/home/u/remote sharex/a", "ext4"},
        {"/mnt/nfs/x.map", "nfs4"},          {"/mnt/nfs/local/x.map", "ext4"},
        {"/tmp/x", "tmpfs"},                 {"/proc", "proc"},
    };
    for (const auto& [path, type] : holding) {
        const Mount* mount = mount_holding(path, mounts);
        ASSERT_NE(mount, nullptr) << path;
        EXPECT_EQ(mount->type, type) << path;
    }

    for (const char* local : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "vfat", "zfs"}) {
        EXPECT_TRUE(is_local_disk_type(local)) << local;
    }
    // Network, FUSE (with or without a subtype) and kernel file systems are refused, while tmpfs
    // and overlay above count as local.
    for (const char* refused : {"proc", "sysfs", "debugfs", "fuse", "fuseblk", "fuse.sshfs", "nfs", "nfs4", "cifs",
                                "smb3", "autofs", "9p", "devtmpfs", "cgroup2"}) {
        EXPECT_FALSE(is_local_disk_type(refused)) << refused;
    }
}

}  // namespace
}  // namespace brimly
