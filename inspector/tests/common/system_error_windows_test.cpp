// System errors on Windows: the system's own text where it has one, a fixed text where it has
// none (Wine has none for many Winsock codes), never a bare code.
#include <gtest/gtest.h>

#include "common/error_chain.hpp"

namespace brimly {
namespace {

// The description in front of " (os error {code})", or a failure when the suffix is missing.
testing::AssertionResult worded_with_code(int code, std::string& description) {
    const std::string message = ErrorChain::from_system_error(code).messages().front();
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    if (!message.ends_with(suffix)) return testing::AssertionFailure() << message << " lacks " << suffix;
    description = message.substr(0, message.size() - suffix.size());
    return testing::AssertionSuccess();
}

TEST(SystemErrorOnWindows, EveryCodeTheExchangeMeetsHasAFullSentence) {
    // Refused, timed out, reset, aborted, unreachable, unknown host, and a plain Win32 code.
    for (const int code : {10061, 10060, 10054, 10053, 10051, 10065, 11001, 2}) {
        std::string description;
        ASSERT_TRUE(worded_with_code(code, description));
        EXPECT_FALSE(description.empty()) << code;
        // The system's line break is gone, its full stop stays.
        EXPECT_EQ(description.find_first_of("\r\n"), std::string::npos) << code << ": " << description;
        EXPECT_TRUE(description.ends_with('.')) << code << ": " << description;
    }
}

TEST(SystemErrorOnWindows, ACodeNobodyKnowsStillReadsAsText) {
    std::string description;
    ASSERT_TRUE(worded_with_code(0x2000ABCD, description));
    EXPECT_EQ(description, "unknown error");
}

}  // namespace
}  // namespace brimly
