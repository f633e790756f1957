/*
 * Turns a token's payload text into its expiry: the text must parse, `exp` must read as an
 * integer, and it must be there at all, or the JSON reader's error is returned.
 */
#include "usecase/model/jwt_claims.hpp"

#include "util/strict_json.hpp"

namespace tarvo {

TextResult<JwtClaims> JwtClaims::from_json(std::string_view json) {
  auto document = json::parse(json);
  if (!document) return std::unexpected(std::move(document.error()));

  JwtClaims claims;
  auto visit = json::visit_struct(*document, "struct JwtClaims", {"exp"},
                                  [&](std::size_t, const json::Value& value) -> TextResult<void> {
                                    auto exp = json::read_i64(value);
                                    if (!exp) return std::unexpected(std::move(exp.error()));
                                    claims.exp = *exp;
                                    return {};
                                  });
  if (!visit) return std::unexpected(std::move(visit.error()));
  // Without this check a payload of {} would keep the default exp of 0 and pass for a token that
  // expired in 1970.
  if (!visit->present[0]) return std::unexpected(json::missing_field(*visit, "exp", "struct JwtClaims", 1));
  return claims;
}

}  // namespace tarvo
