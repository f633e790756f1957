#include "util/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace tarvo::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable decode_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr DecodeTable kStandardTable = decode_table(kStandard);
constexpr DecodeTable kUrlSafeTable = decode_table(kUrlSafe);

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    out += alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = data[i] << 16;
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8);
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += alphabet[(group >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::string invalid_symbol(std::string_view text, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[offset]), offset);
}

// Decodes characters that are all data (no padding). A final group of 1 character cannot carry a
// byte; the bits of the last character that carry no data must be zero.
TextResult<std::string> decode_data(std::string_view text, const DecodeTable& table) {
  if (text.size() % 4 == 1) return std::unexpected("Invalid input length.");
  std::string out;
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
    if ((group & 0x0F) != 0) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                                                static_cast<unsigned char>(text.back()), text.size() - 1));
    out += static_cast<char>((group >> 4) & 0xFF);
  } else if (filled == 3) {
    if ((group & 0x03) != 0) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                                                static_cast<unsigned char>(text.back()), text.size() - 1));
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, true); }

std::string encode_url_no_pad(std::string_view bytes) { return encode_with(bytes, kUrlSafe, false); }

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
    if (data[i] == '=') return std::unexpected(invalid_symbol(text, i));
  }
  if (text.size() % 4 != 0 || (padding > 0 && data.size() % 4 + padding != 4)) {
    return std::unexpected("Invalid padding.");
  }
  return decode_data(data, kStandardTable);
}

TextResult<std::string> decode_url_no_pad(std::string_view text) { return decode_data(text, kUrlSafeTable); }

}  // namespace tarvo::base64
