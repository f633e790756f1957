#pragma once
// The one claim of the identity token's payload that the program reads.
#include <cstdint>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo {

struct JwtClaims {
  std::int64_t exp = 0;  // expiry in Unix seconds

  bool operator==(const JwtClaims&) const = default;

  // Reads the decoded payload: `exp` must be an integer in the signed 64-bit range; other members
  // are skipped. The error is the JSON reader's text with line and column.
  [[nodiscard]] static TextResult<JwtClaims> from_json(std::string_view json);
};

}  // namespace tarvo
