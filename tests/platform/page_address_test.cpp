#include "platform/page_address.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarvo::platform {
namespace {

TEST(PageAddress, MakesProgramPagesOnlyFromRelativePaths) {
  EXPECT_EQ(program_page_address("index.html"), "app://localhost/index.html");
  // The leading slash is absorbed, not doubled.
  EXPECT_EQ(program_page_address("/index.html"), "app://localhost/index.html");
  EXPECT_EQ(program_page_address("index.html?dialog=about"), "app://localhost/index.html?dialog=about");
  // A scheme or "//" after the question mark is only query data and must not cause a refusal.
  EXPECT_EQ(program_page_address("index.html?next=http://x"), "app://localhost/index.html?next=http://x");
  // "//evil.example/x" is one slash away from the accepted "/index.html" but names another host.
  // "%2e%2e" decodes to "..", and URL parsers commonly read a backslash as a slash.
  for (const char* refused : {"http://evil.example/", "javascript:alert(1)", "file:///etc/passwd", "//evil.example/x",
                              "../secret", "assets/../../x", "a/%2e%2e/b", "a\\b", "data:text/html,x",
                              // A URL parser drops TAB, LF and CR: each of these is "/../" to WebKit.
                              "assets/.\t./x", "assets/.\n./x", "assets/.\r./x", "/.\t./index.html"}) {
    EXPECT_EQ(program_page_address(refused), std::nullopt) << refused;
  }
}

TEST(PageAddress, WindowsShowProgramPagesAndLocalDocuments) {
  EXPECT_EQ(window_address("index.html"), "app://localhost/index.html");
  EXPECT_EQ(window_address("file:///opt/tarvo/resources/help/en-GB/index.html"),
            "file:///opt/tarvo/resources/help/en-GB/index.html");
  for (const char* refused : {"https://vo.example/", "file:///opt/help/../../etc/passwd", "file://host/share/x.html",
                              "file:///opt/help/.\t./.\t./etc/passwd", "file:///opt/help/..\\..\\etc/passwd",
                              "file:///opt/help/index.html\x7f"}) {
    EXPECT_EQ(window_address(refused), std::nullopt) << refused;
  }
}

TEST(PageAddress, ScopeIsTheProgramOriginOrTheDocumentsFolder) {
  EXPECT_EQ(navigation_scope("app://localhost/index.html?dialog=about"), "app://localhost/");
  EXPECT_EQ(navigation_scope("file:///opt/help/en-GB/index.html?x=/y#z"), "file:///opt/help/en-GB/");
  EXPECT_EQ(navigation_scope("https://vo.example/"), std::nullopt);
}

struct NavigationCase {
  // Becomes the end of the gtest test name, so it must be unique and use only ASCII letters,
  // digits and underscores.
  const char* name;
  const char* scope;
  const char* target;
  bool allowed;
};

// gtest prints a case in the test's name: show its target, not its bytes.
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.target; }

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, StaysWithinTheScope) {
  EXPECT_EQ(navigation_allowed(GetParam().scope, GetParam().target), GetParam().allowed) << GetParam().target;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Navigation,
    ::testing::Values(
        NavigationCase{"program_page", "app://localhost/", "app://localhost/index.html?dialog=about", true},
        NavigationCase{"blank", "app://localhost/", "about:blank", true},
        NavigationCase{"other_origin", "app://localhost/", "http://127.0.0.1:8080/", false},
        NavigationCase{"lookalike_host", "app://localhost/", "app://localhost.evil.example/", false},
        NavigationCase{"user_info", "app://localhost/", "app://localhost@evil.example/", false},
        NavigationCase{"dropped_file", "app://localhost/", "file:///home/user/Pictures/a.jpg", false},
        NavigationCase{"data_page", "app://localhost/", "data:text/html,<p>x</p>", false},
        NavigationCase{"help_page", "file:///opt/help/en-GB/", "file:///opt/help/en-GB/topics/a.html#b", true},
        NavigationCase{"help_sibling", "file:///opt/help/en-GB/", "file:///opt/help/en-GBx/a.html", false},
        NavigationCase{"help_escape", "file:///opt/help/en-GB/", "file:///opt/help/en-GB/../../../etc/passwd", false},
        NavigationCase{"help_encoded_escape", "file:///opt/help/en-GB/", "file:///opt/help/en-GB/%2E%2E/x", false},
        NavigationCase{"help_tab_escape", "file:///opt/help/en-GB/", "file:///opt/help/en-GB/.\t./.\t./x", false},
        NavigationCase{"help_newline_escape", "file:///opt/help/en-GB/", "file:///opt/help/en-GB/.\n./x", false},
        NavigationCase{"help_backslash_escape", "file:///opt/help/en-GB/", "file:///opt/help/en-GB/..\\x", false},
        NavigationCase{"program_return_escape", "app://localhost/", "app://localhost/.\r./x", false},
        NavigationCase{"help_to_web", "file:///opt/help/en-GB/", "https://vo.example/", false},
        NavigationCase{"no_scope", "", "app://localhost/index.html", false}),
    [](const ::testing::TestParamInfo<NavigationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::platform
