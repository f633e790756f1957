#pragma once
// Absolute URLs (parsed by libcurl's URL parser) and form encoding of query texts.
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo::url {

struct ParsedUrl {
  std::string text;  // the address as the parser writes it back
  std::string host;  // lower-cased
};

// Parses an absolute URL of any scheme; the error is the parser's description, without the text.
// A text holding NUL is refused.
TextResult<ParsedUrl> parse_absolute(std::string_view text);

// application/x-www-form-urlencoded: ASCII letters and digits and "*-._" stay, a blank becomes
// "+", every other byte becomes "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

}  // namespace tarvo::url
