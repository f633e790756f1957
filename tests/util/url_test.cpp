#include "util/url.hpp"

#include <gtest/gtest.h>

namespace tarvo::url {
namespace {

TEST(Url, FormEncodingKeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(form_encode("https://vo.example/st/downloader-login.html"),
            "https%3A%2F%2Fvo.example%2Fst%2Fdownloader-login.html");
  EXPECT_EQ(form_encode("aZ09*-._ +~&=\xC3\xA9"), "aZ09*-._+%2B%7E%26%3D%C3%A9");
}

TEST(Url, ParsesAbsoluteUrlsAndLowerCasesTheHost) {
  const auto parsed = parse_absolute("https://VO.Example:8443/path?q=1");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->host, "vo.example");
  EXPECT_EQ(parse_absolute("https://user@evil.example/x")->host, "evil.example");
  for (const std::string& text : {std::string(), std::string("not a url"), std::string("/relative/path"),
                                  std::string("https://"), std::string("https://trusted.example\0.evil/x", 31)}) {
    const auto refused = parse_absolute(text);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_FALSE(refused.error().empty());
  }
}

}  // namespace
}  // namespace tarvo::url
