#pragma once
// The deep-link sign-in: the browser sign-in ends on the program's URL scheme with the identity
// token in the query; the desktop starts the program with that address, and a second instance hands
// it to the running one.
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo {

inline constexpr std::string_view kDeepLinkPrefix = "zarorarodozevuv.tarvo://";

// Whether the text starts with the deep-link prefix, compared byte for byte.
bool has_deep_link_prefix(std::string_view text);

// The identity token of a deep link: the form-decoded value of the first query pair whose decoded
// name is "idToken" or "idtoken" (an empty value counts); none when no pair is so named. An error
// text when the link is not a URL; the text never repeats the link.
TextResult<std::optional<std::string>> deep_link_id_token(std::string_view link);

}  // namespace tarvo
