/*
 * Pins down the URL helpers: form_encode and form_fields for form data, parse_absolute for whole
 * addresses and link_query for the query of an app link. Refusals come back as error values with a
 * message, and several inputs carry an embedded NUL to show that the full string length is
 * examined.
 */
#include "util/url.hpp"

#include <gtest/gtest.h>

namespace tarvo::url {
namespace {

TEST(Url, FormEncodingKeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(form_encode("https://vo.example/st/downloader-login.html"),
            "https%3A%2F%2Fvo.example%2Fst%2Fdownloader-login.html");
  // A blank becomes '+', so a real plus must become %2B. The tilde is escaped too, and the two
  // UTF-8 bytes of one letter are escaped one by one.
  EXPECT_EQ(form_encode("aZ09*-._ +~&=\xC3\xA9"), "aZ09*-._+%2B%7E%26%3D%C3%A9");
}

TEST(Url, ParsesAbsoluteUrlsAndLowerCasesTheHost) {
  const auto parsed = parse_absolute("https://VO.Example:8443/path?q=1");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->host, "vo.example");
  // The part before '@' is user information and must not be taken for the host.
  EXPECT_EQ(parse_absolute("https://user@evil.example/x")->host, "evil.example");
  // The explicit length 31 carries the text past the NUL; without it the string would end at
  // trusted.example and parse as a valid address.
  for (const std::string& text : {std::string(), std::string("not a url"), std::string("/relative/path"),
                                  std::string("https://"), std::string("https://trusted.example\0.evil/x", 31)}) {
    const auto refused = parse_absolute(text);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_FALSE(refused.error().empty());
  }
}

// What parse_absolute gives out is what it read: the text parses again to itself, or the address
// is refused.
TEST(Url, AParsedAddressReadsBackAsWritten) {
  struct Row {
    std::string name;
    std::string text;
    std::optional<std::string> written;  // none: refused
  };
  // In the https row the dot segments collapse, /a/../b to /b, while the host keeps its capitals
  // in text; only the host field is lower-cased.
  const std::vector<Row> rows = {
      {"file root", "file:///", std::nullopt},
      {"file without slashes", "file:X/p", std::nullopt},
      {"file path", "file:///var/x", "file:///var/x"},
      {"https", "https://VO.Example:8443/a/../b?q=1#f", "https://VO.Example:8443/b?q=1#f"},
      {"other scheme", "app.example://host/path?x=1", "app.example://host/path?x=1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parse_absolute(row.text);
    if (!row.written) {
      // The message reads parsed->text only when the assertion fails, which is when a value
      // exists.
      ASSERT_FALSE(parsed) << parsed->text;
      EXPECT_FALSE(parsed.error().empty());
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->text, *row.written);
    const auto again = parse_absolute(parsed->text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text, parsed->text);
  }
}

TEST(Url, ReadsTheQueryOfALinkWithoutAnAuthority) {
  EXPECT_EQ(link_query("app.example:/path?a=1&b").value(), "a=1&b");
  EXPECT_EQ(link_query("app.example://host/with blank?x=y z#frag").value(), "x=y z");
  // No query is a success holding nullopt, distinct from a refused link. The a=1 here belongs to
  // the fragment.
  EXPECT_EQ(link_query("app.example://host/#a=1").value(), std::nullopt);
  for (const std::string& text :
       {std::string("app.example://host:99999/?a=1"), std::string("app.example://a?b\0c", 19)}) {
    const auto refused = link_query(text);
    ASSERT_FALSE(refused.has_value()) << text;
    // The error must not repeat the link.
    EXPECT_EQ(refused.error().find("app.example"), std::string::npos) << refused.error();
  }
}

TEST(Url, DecodesFormFieldsInTheirOrder) {
  // Empty pieces between ampersands vanish, but an empty name or value is kept, and so are both a
  // fields. Plus signs turn into blanks before percent decoding, so d%2Be+f gives "d+e f"; the
  // reverse order would lose the real plus.
  const auto fields = form_fields("&a=1&&b+c=d%2Be+f&flag&=empty-name&a=2");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b c", "d+e f"}, {"flag", ""}, {"", "empty-name"}, {"a", "2"}};
  ASSERT_EQ(fields.size(), expected.size());
  for (std::size_t index = 0; index < fields.size(); ++index) {
    EXPECT_EQ(fields[index].name, expected[index].first) << index;
    EXPECT_EQ(fields[index].value, expected[index].second) << index;
  }
}

}  // namespace
}  // namespace tarvo::url
