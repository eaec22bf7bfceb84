// The program's own pages: outside text never becomes markup, the page runs and loads nothing, and
// the waiting page names the address and the command.
#include <gtest/gtest.h>

#include <string>

#include "window/program_page.hpp"

namespace brimly {
namespace {

TEST(ProgramPage, OutsideTextNeverBecomesMarkup) {
    EXPECT_EQ(html_escape(R"(<script>alert("x")</script> & 'y')"),
              "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;y&#39;");
    const std::string page = program_page_html("a <b> & c", "<p>kept</p>");
    EXPECT_NE(page.find("<title>a &lt;b&gt; &amp; c</title>"), std::string::npos);
    EXPECT_NE(page.find("<p>kept</p>"), std::string::npos);
    // The page may run no script and load nothing, whatever its body holds.
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(WaitingPage, NamesTheAddressAndTheCommandWithTheAddressEscaped) {
    const std::string page = waiting_page_html("127.0.0.1:9229");
    EXPECT_NE(page.find("<code>127.0.0.1:9229</code>"), std::string::npos) << page;
    EXPECT_NE(page.find("<code>node --inspect=127.0.0.1:9229 your-script.js</code>"), std::string::npos) << page;
    EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);

    // Typed text never becomes markup, however it is spelled.
    const std::string hostile = waiting_page_html("<img src=x onerror=alert(1)>\"':1");
    EXPECT_EQ(hostile.find("<img"), std::string::npos) << hostile;
    EXPECT_NE(hostile.find("node --inspect=&lt;img src=x onerror=alert(1)&gt;&quot;&#39;:1 your-script.js"),
              std::string::npos)
        << hostile;
}

}  // namespace
}  // namespace brimly
