/*
 * Compares xml_escape_text with a table of inputs and their exact escaped forms.
 */
#include "util/xml_escape.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(XmlEscapeTest, ReplacesTheFiveSpecialCharactersAndNothingElse) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // Each input character is escaped once: if '&' were replaced after '<', "&lt;" would turn into
  // "&amp;lt;". The last row shows UTF-8 curly quotes passing through unchanged.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a & b", "a &amp; b"},
      {"<tag attr=\"v\">", "&lt;tag attr=&quot;v&quot;&gt;"},
      {"it's", "it&apos;s"},
      {"&amp;", "&amp;amp;"},  // an entity in the text stays text
      {"line\nbreak\ttab", "line\nbreak\ttab"},
      {"Kirjoita \xE2\x80\x9Ckansio\xE2\x80\x9D", "Kirjoita \xE2\x80\x9Ckansio\xE2\x80\x9D"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape_text(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace tarvo
