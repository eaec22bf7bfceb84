#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

// The nodes a window test runs its scripts with, one test instance each: Debian's on PATH, and
// the newer one scripts/setup.sh installs.
namespace brimly::test {

struct NodeCase {
    const char* name;
    const char* path;  // null: node on PATH
};

inline void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

inline constexpr NodeCase NODES[] = {{"Node20", nullptr}, {"Node26", "/opt/brimly-node-network/bin/node"}};

// The instance's name in test names: Node20, Node26.
inline std::string node_case_name(const ::testing::TestParamInfo<NodeCase>& info) { return info.param.name; }

}  // namespace brimly::test
