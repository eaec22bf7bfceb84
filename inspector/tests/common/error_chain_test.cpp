/*
 * Checks that wrap puts each new message in front while leaving the chain it was called on
 * unchanged, and how a system error is worded.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "common/error_chain.hpp"

namespace brimly {
namespace {

TEST(ErrorChain, WrapPutsContextInFrontAndKeepsOrder) {
    const ErrorChain inner = ErrorChain::from_message("root").wrap("middle");
    const ErrorChain outer = inner.wrap("outer");
    EXPECT_EQ(outer.messages(), (std::vector<std::string>{"outer", "middle", "root"}));
    EXPECT_EQ(inner.messages(), (std::vector<std::string>{"middle", "root"}));  // the copy wrap leaves it
}

TEST(ErrorChain, SystemErrorIsTheSystemsWordsThenTheCode) {
    EXPECT_EQ(ErrorChain::from_system_error(ECONNREFUSED).messages().front(),
              system_error_description(ECONNREFUSED) + " (os error " + std::to_string(ECONNREFUSED) + ")");
    // A supplied description replaces the system's words, and its trailing blank and CR LF are
    // dropped before the code is appended.
    EXPECT_EQ(ErrorChain::from_system_error(-2, "Name or service not known \r\n").messages().front(),
              "Name or service not known (os error -2)");
}

}  // namespace
}  // namespace brimly
