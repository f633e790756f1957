#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tarvo::utf8 {
namespace {

bool is_scalar_value(char32_t character) {
  return character <= 0x10FFFF && (character < 0xD800 || character > 0xDFFF);
}

// Decodes the sequence at the front of `text`; returns the character and the bytes it used.
// A malformed sequence yields U+FFFD and consumes only its lead byte and the continuation bytes
// that were valid so far, so the next character starts cleanly.
std::pair<char32_t, std::size_t> decode_one(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t character = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, character = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, character = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, character = lead & 0x07, smallest = 0x10000;
  } else {
    return {kReplacementCharacter, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size() || (static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) return {kReplacementCharacter, i};
    character = (character << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
  }
  if (character < smallest || !is_scalar_value(character)) return {kReplacementCharacter, length};
  return {character, length};
}

}  // namespace

std::u32string decode_lossy(std::string_view text) {
  std::u32string characters;
  characters.reserve(text.size());
  while (!text.empty()) {
    const auto [character, used] = decode_one(text);
    characters.push_back(character);
    text.remove_prefix(used);
  }
  return characters;
}

std::size_t encoded_size(char32_t character) {
  if (character < 0x80) return 1;
  if (character < 0x800) return 2;
  if (character < 0x10000 || !is_scalar_value(character)) return 3;
  return 4;
}

std::size_t encoded_size(std::u32string_view characters) {
  std::size_t size = 0;
  for (const char32_t character : characters) size += encoded_size(character);
  return size;
}

std::string encode(std::u32string_view characters) {
  std::string text;
  text.reserve(encoded_size(characters));
  for (char32_t character : characters) {
    if (!is_scalar_value(character)) character = kReplacementCharacter;
    if (character < 0x80) {
      text.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (character >> 6)));
      text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    } else if (character < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (character >> 12)));
      text.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (character >> 18)));
      text.push_back(static_cast<char>(0x80 | ((character >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    }
  }
  return text;
}

std::u32string_view prefix_within_bytes(std::u32string_view characters, std::size_t max_bytes) {
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (const char32_t character : characters) {
    bytes += encoded_size(character);
    if (bytes > max_bytes) break;
    ++count;
  }
  return characters.substr(0, count);
}

bool is_valid(std::string_view text) { return !first_invalid_offset(text).has_value(); }

std::optional<std::size_t> first_invalid_offset(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    // Plain ASCII, by far the most common content, is skipped eight bytes at a time.
    while (offset + 8 <= text.size()) {
      std::uint64_t chunk;
      std::memcpy(&chunk, text.data() + offset, sizeof chunk);
      if ((chunk & 0x8080808080808080ULL) != 0) break;
      offset += 8;
    }
    if (offset == text.size()) break;
    const std::string_view rest = text.substr(offset);
    const auto [character, used] = decode_one(rest);
    // A U+FFFD that really is written in the text takes three bytes; a malformed sequence
    // reports U+FFFD with fewer bytes or with a lead byte other than EF.
    if (character == kReplacementCharacter && rest.substr(0, 3) != "\xEF\xBF\xBD") return offset;
    offset += used;
  }
  return std::nullopt;
}

std::string_view trim_white_space(std::string_view text) {
  static constexpr std::string_view kWhiteSpace[] = {
      "\t",      "\n",      "\v",      "\f",      "\r",      " ",        "\u0085", "\u00A0", "\u1680",
      "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
      "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
  };
  // UTF-8 is self-synchronising: a whole character's bytes at either end can only be that character.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (const std::string_view space : kWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

}  // namespace tarvo::utf8
