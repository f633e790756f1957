/*
 * Converts between bytes and Base64 text in the standard and the URL-safe alphabet. The tables for
 * both directions are computed at compile time from the two alphabet strings, so the encoder and
 * decoder cannot disagree. Both encoders share encode_with and both decoders end in decode_data,
 * which sees data characters only; decode_strict first checks and strips the padding. Decoding
 * stops at the first fault and returns a message instead of partial output.
 */
#include "util/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tarvo::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Cannot be mistaken for a decoded value, as those run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

// Characters outside the alphabet stay kInvalid. That includes "=", which is how the unpadded
// decoder refuses it.
constexpr DecodeTable decode_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr DecodeTable kStandardTable = decode_table(kStandard);
constexpr DecodeTable kUrlSafeTable = decode_table(kUrlSafe);

// Every 12-bit value's two characters, so that three bytes take two look-ups.
using PairTable = std::array<std::array<char, 2>, 4096>;

constexpr PairTable pair_table(std::string_view alphabet) {
  PairTable table{};
  // The upper six bits of the index choose the first character and the lower six the second; 4096
  // entries keep both within 0 to 63.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
  return table;
}

constexpr PairTable kStandardPairs = pair_table(kStandard);
constexpr PairTable kUrlSafePairs = pair_table(kUrlSafe);

std::string encode_with(std::string_view bytes, std::string_view alphabet, const PairTable& pairs, bool pad) {
  const std::size_t whole = bytes.size() / 3 * 3;
  const std::size_t rest = bytes.size() - whole;
  // A rest of 1 or 2 bytes needs one character more than it has bytes. Four bytes thus give 8
  // characters with padding and 6 without.
  const std::size_t size = whole / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  std::string out;
  out.resize_and_overwrite(size, [&](char* next, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < whole; i += 3) {
      // "Man" gives 0x4D616E, whose halves 0x4D6 and 0x16E look up "TW" and "Fu".
      const std::uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
      std::memcpy(next, pairs[group >> 12].data(), 2);
      std::memcpy(next + 2, pairs[group & 0xFFF].data(), 2);
      next += 4;
    }
    if (rest != 0) {
      // The rest sits at the top of the 24 bits with zeros below, so the last character has no
      // stray bits and decode_data accepts it. "M" gives 0x4D0000 and the characters "TQ".
      const std::uint32_t group = (in[whole] << 16) | (rest == 2 ? in[whole + 1] << 8 : 0);
      next[0] = alphabet[(group >> 18) & 63];
      next[1] = alphabet[(group >> 12) & 63];
      next[2] = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
      if (pad) next[3] = '=';
    }
    return size;
  });
  return out;
}

std::string invalid_symbol(std::string_view text, std::size_t offset) {
  // The symbol is shown as its byte value, so "*" reads as 42 and an unprintable byte cannot
  // garble the message.
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[offset]), offset);
}

// Decodes characters that are all data (no padding). A final group of 1 character cannot carry a
// byte; the bits of the last character that carry no data must be zero.
[[nodiscard]] TextResult<std::string> decode_data(std::string_view text, const DecodeTable& table) {
  if (text.size() % 4 == 1) return std::unexpected("Invalid input length.");
  std::string out;
  // The 2 extra bytes cover the most that a final short group can yield.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int filled = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t value = table[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) return std::unexpected(invalid_symbol(text, i));
    group = (group << 6) | value;
    if (++filled == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 2) {
    // Two characters hold 12 bits, 8 of them data. "TQ" gives 0x4D0 and the byte 0x4D, while "TR"
    // gives 0x4D1 and is refused; otherwise several texts would decode to the same bytes.
    if ((group & 0x0F) != 0)
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text.back()), text.size() - 1));
    out += static_cast<char>((group >> 4) & 0xFF);
  } else if (filled == 3) {
    // Three characters hold 18 bits, 16 of them data, so two must be zero: "TWE" decodes to "Ma".
    if ((group & 0x03) != 0)
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text.back()), text.size() - 1));
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, kStandardPairs, true); }

std::string encode_url_no_pad(std::string_view bytes) { return encode_with(bytes, kUrlSafe, kUrlSafePairs, false); }

TextResult<std::string> decode_strict(std::string_view text) {
  // A character outside the alphabet is named before any fault of the padding.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && kStandardTable[static_cast<unsigned char>(text[i])] == kInvalid) {
      return std::unexpected(invalid_symbol(text, i));
    }
  }
  // Padding: at most two "=" and only at the end of the last group of four.
  std::size_t padding = 0;
  while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view data = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Since data is a prefix of text, the offset fits both. In "A===" two signs count as padding
    // and the remaining one is reported at offset 1.
    if (data[i] == '=') return std::unexpected(invalid_symbol(text, i));
  }
  // "TQ=" fails here for its length. Text that passes leaves 0, 2 or 3 characters in the last data
  // group, so the length error of decode_data cannot arise; empty text passes and decodes to an
  // empty string.
  if (text.size() % 4 != 0 || (padding > 0 && data.size() % 4 + padding != 4)) {
    return std::unexpected("Invalid padding.");
  }
  return decode_data(data, kStandardTable);
}

TextResult<std::string> decode_url_no_pad(std::string_view text) { return decode_data(text, kUrlSafeTable); }

}  // namespace tarvo::base64
