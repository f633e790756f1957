/*
 * Checks reading and writing of the stored sign-in values, all of which are optional. Reading
 * keeps an absent value apart from an empty one, and writing must preserve that difference so that
 * a saved text reads back equal.
 */
#include "usecase/model/credentials_info.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(CredentialsInfoTest, ReadsObjectAndArrayForms) {
  struct Case {
    std::string json;
    CredentialsInfo expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {" \r\n\t{\"idToken\": null} \n", {}},
      {R"({"idToken":"t","tokenCode":"","expiresToken":"17","codeVerifier":"v"})", {"t", "", "17", "v"}},
      {R"({"IdToken":"ignored","extra":{"a":[1,{"b":null}]},"list":[1,2],"codeVerifier":"v"})",
       {std::nullopt, std::nullopt, std::nullopt, "v"}},
      {R"(["t",null,"17","v"])", {"t", std::nullopt, "17", "v"}},
      {R"({"tokenCode":"caf\u00e9 \ud83d\udcf7"})", {std::nullopt, "café 📷", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto info = credentials_info_from_json(c.json);
    ASSERT_TRUE(info) << c.json << ": " << info.error();
    EXPECT_EQ(*info, c.expected) << c.json;
  }
}

TEST(CredentialsInfoTest, RefusesWhatTheStrictRulesRefuse) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Absent keys are fine in an object, but an array must have exactly four elements: three are
  // refused, and a fifth is reported where it starts, at column 19.
  const Case cases[] = {
      {R"({"idToken":"a","idToken":"b"})", "duplicate field `idToken` at line 1 column 24"},
      {R"({"idToken":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"(["a",null,"c"])", "invalid length 3, expected struct CredentialsInfo with 4 elements at line 1 column 14"},
      {R"(["a",null,"c","d","e"])", "trailing characters at line 1 column 19"},
      {R"("text")", "invalid type: string \"text\", expected struct CredentialsInfo at line 1 column 6"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    const auto info = credentials_info_from_json(c.json);
    ASSERT_FALSE(info) << c.json;
    EXPECT_EQ(info.error(), c.error) << c.json;
  }
  // Nesting is limited even inside a key that is skipped.
  const std::string deep = "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  // The brackets are balanced, so only the depth of 200 can make this fail.
  EXPECT_FALSE(credentials_info_from_json(deep));
}

TEST(CredentialsInfoTest, WritesEveryKeyInOrderWithNullForAbsentFields) {
  EXPECT_EQ(
      credentials_info_to_pretty_json({std::nullopt, std::nullopt, std::nullopt, "abc"}),
      "{\n  \"idToken\": null,\n  \"tokenCode\": null,\n  \"expiresToken\": null,\n  \"codeVerifier\": \"abc\"\n}");
  // The verifier mixes a quote, a backslash, a line break and a control character, which must be
  // escaped, with é, which is written as it is.
  const CredentialsInfo full{"h.p.s", "", "1700000000", "v\"\\\n\x01é"};
  EXPECT_EQ(credentials_info_to_pretty_json(full),
            "{\n  \"idToken\": \"h.p.s\",\n  \"tokenCode\": \"\",\n  \"expiresToken\": \"1700000000\",\n"
            "  \"codeVerifier\": \"v\\\"\\\\\\n\\u0001é\"\n}");
  EXPECT_EQ(*credentials_info_from_json(credentials_info_to_pretty_json(full)), full);
}

}  // namespace
}  // namespace tarvo
