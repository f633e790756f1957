/*
 * Checks that JwtClaims::from_json takes a signed 64-bit `exp` out of a claims document and
 * refuses one that breaks the integer rules. Other claims are skipped whatever their type, and an
 * array with the single value is accepted like an object.
 */
#include "usecase/model/jwt_claims.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarvo {
namespace {

TEST(JwtClaimsFromJson, ReadsExpAndSkipsTheOtherClaims) {
  struct Case {
    std::string_view text;
    std::int64_t exp;
  };
  // Both ends of the 64-bit range are included, as is whitespace around the document; only further
  // content after it is an error.
  const Case cases[] = {
      {R"({"sub": "user-1", "exp": 1700000000, "iat": 1.5})", 1700000000},
      {"[1700000000]", 1700000000},
      {R"({"exp": 9223372036854775807})", INT64_MAX},
      {R"({"exp": -9223372036854775808})", INT64_MIN},
      {" {\"exp\": 0}\r\n\t ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(JwtClaims::from_json(c.text), JwtClaims{c.exp}) << c.text;
}

TEST(JwtClaimsFromJson, RefusesAnExpOutsideTheIntegerRules) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A number written with a fraction or exponent is refused even when its value is whole: 17e8 is
  // reported as 1700000000.0. One past INT64_MAX is an invalid value, not an invalid type. A
  // duplicate is reported at the end of the second key, column 16, before its value.
  const Case cases[] = {
      {R"({"sub": "u", "exp": "1700000000"})", "invalid type: string \"1700000000\", expected i64 at line 1 column 32"},
      {R"({"exp": 1700000000.0})", "invalid type: floating point `1700000000.0`, expected i64 at line 1 column 20"},
      {R"({"exp": 17e8})", "invalid type: floating point `1700000000.0`, expected i64 at line 1 column 12"},
      {R"({"exp": null})", "invalid type: null, expected i64 at line 1 column 12"},
      {R"({"exp": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"({"exp": 1, "exp": 2})", "duplicate field `exp` at line 1 column 16"},
      {R"({"sub": "u"})", "missing field `exp` at line 1 column 12"},
      {"[]", "invalid length 0, expected struct JwtClaims with 1 element at line 1 column 2"},
      {"[1, 2]", "trailing characters at line 1 column 5"},
      {R"({"exp": 1} {})", "trailing characters at line 1 column 12"},
  };
  for (const auto& c : cases) {
    const auto claims = JwtClaims::from_json(c.text);
    ASSERT_FALSE(claims.has_value()) << c.text;
    EXPECT_EQ(claims.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tarvo
