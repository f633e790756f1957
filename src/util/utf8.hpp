#pragma once
// UTF-8 at the level of whole characters (Unicode scalar values). Texts from outside, such as
// object keys and cloud metadata, may hold malformed bytes: decoding turns each malformed
// sequence into U+FFFD, so every later step works on whole characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::utf8 {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The characters of `text`; each malformed or truncated sequence (and each encoded surrogate or
// overlong form) becomes one U+FFFD.
std::u32string decode_lossy(std::string_view text);

// UTF-8 of `characters`; surrogates and values above U+10FFFF are written as U+FFFD.
std::string encode(std::u32string_view characters);

// Bytes that `character` takes in UTF-8 (1 to 4).
std::size_t encoded_size(char32_t character);

// Bytes that `characters` take in UTF-8.
std::size_t encoded_size(std::u32string_view characters);

// The longest prefix of `characters` whose UTF-8 form has at most `max_bytes` bytes.
std::u32string_view prefix_within_bytes(std::u32string_view characters, std::size_t max_bytes);

bool is_valid(std::string_view text);

// The byte offset of the first malformed sequence of `text`; nothing when it is valid UTF-8.
std::optional<std::size_t> first_invalid_offset(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace tarvo::utf8
