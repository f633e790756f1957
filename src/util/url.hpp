#pragma once
// Absolute URLs and links (parsed by libcurl's URL parser) and form encoding of query texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo::url {

struct ParsedUrl {
  std::string text;  // the address as the parser writes it back
  std::string host;  // lower-cased
};

// Parses an absolute URL of any scheme; the error is the parser's description, without the text.
// A text holding NUL is refused, and so is one that the parser writes back as an address that
// does not read back the same (the address given out is always one that parses to itself).
[[nodiscard]] TextResult<ParsedUrl> parse_absolute(std::string_view text);

// The raw query of a link of any scheme, as the desktop hands links over: the link may lack an
// authority and may hold blanks. Nothing when the link has no query; the error is the parser's
// description, without the text. A text holding NUL is refused.
[[nodiscard]] TextResult<std::optional<std::string>> link_query(std::string_view link);

struct FormField {
  std::string name;
  std::string value;
};

// The fields of an application/x-www-form-urlencoded query in their order, names and values
// decoded ("+" is a blank, percent escapes are decoded). Empty pairs are skipped; a pair without
// "=" has an empty value.
std::vector<FormField> form_fields(std::string_view query);

// application/x-www-form-urlencoded: ASCII letters and digits and "*-._" stay, a blank becomes
// "+", every other byte becomes "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

}  // namespace tarvo::url
