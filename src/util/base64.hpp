#pragma once
// Base64 with strict decoding. Lenient decoders (OpenSSL's among them) accept white space, missing
// padding and stray bits; the stored files and the identity token must be refused in those cases.
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo::base64 {

// Standard alphabet, padded with "=" to a multiple of four characters, on one line.
std::string encode(std::string_view bytes);

// Standard alphabet; the text must be padded to a multiple of four characters with no surplus "=",
// hold nothing but alphabet characters (no white space), and its last character must carry no
// stray bits.
[[nodiscard]] TextResult<std::string> decode_strict(std::string_view text);

// URL-safe alphabet ("-" and "_" in place of "+" and "/"), without padding.
std::string encode_url_no_pad(std::string_view bytes);

// URL-safe alphabet without padding: a "=" is an error, and the last character must carry no stray
// bits.
[[nodiscard]] TextResult<std::string> decode_url_no_pad(std::string_view text);

}  // namespace tarvo::base64
