#include "common/process.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace brimly::process {
namespace {

// From a desktop's usual soft limit, and when it is already at the hard one.
TEST(OpenFileLimit, RisesToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = before;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int round = 0; round < 2; ++round) {
        raise_open_file_limit();
        rlimit after{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
        EXPECT_EQ(after.rlim_cur, before.rlim_max);
        EXPECT_EQ(after.rlim_max, before.rlim_max);
    }
}

}  // namespace
}  // namespace brimly::process
