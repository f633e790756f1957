#include "util/file_name.hpp"

#include <algorithm>
#include <array>

#include "util/utf8.hpp"

namespace tarvo::file_name {

bool is_control(char32_t character) { return character <= 0x1F || (character >= 0x7F && character <= 0x9F); }

namespace {

bool is_forbidden(char32_t character) {
  constexpr std::u32string_view kForbidden = U"<>:\"/\\|?*\u00A5";
  return kForbidden.find(character) != std::u32string_view::npos;
}

// The device names are pure ASCII, and no character outside ASCII has an upper-case form in ASCII
// letters or digits that occur in them (only U+0131 -> I and U+017F -> S map into ASCII), so
// comparing the ASCII upper-case form is the same as comparing the full Unicode one.
bool is_reserved_device_name(std::u32string_view text) {
  constexpr std::array<std::u32string_view, 4> kPlain = {U"CON", U"PRN", U"AUX", U"NUL"};
  std::u32string upper(text);
  std::ranges::transform(upper, upper.begin(),
                         [](char32_t c) { return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c; });
  if (std::ranges::find(kPlain, upper) != kPlain.end()) return true;
  return upper.size() == 4 && (upper.starts_with(U"COM") || upper.starts_with(U"LPT")) && upper[3] >= U'1' &&
         upper[3] <= U'9';
}

// No trailing "." or " "; no device name as the whole name or as the part before the last ".".
void apply_windows_rules(std::u32string& text) {
  while (!text.empty() && (text.back() == U'.' || text.back() == U' ')) text.pop_back();
  const std::size_t dot = text.rfind(U'.');
  if (dot != std::u32string::npos) {
    if (is_reserved_device_name(std::u32string_view(text).substr(0, dot))) text[dot] = U'_';
  } else if (is_reserved_device_name(text)) {
    text += U'_';
  }
}

std::u32string cut_to_limit(std::u32string name) {
  if (utf8::encoded_size(name) <= kMaxNameBytes) return name;
  const std::size_t dot = name.rfind(U'.');
  if (dot != std::u32string::npos) {
    const std::u32string_view extension = std::u32string_view(name).substr(dot);
    const std::size_t extension_bytes = utf8::encoded_size(extension);
    if (extension_bytes <= kMaxNameBytes) {
      std::u32string cut(utf8::prefix_within_bytes(std::u32string_view(name).substr(0, dot),
                                                   kMaxNameBytes - extension_bytes));
      cut += extension;
      return cut;
    }
  }
  return std::u32string(utf8::prefix_within_bytes(name, kMaxNameBytes));
}

}  // namespace

std::string sanitize(std::string_view name) {
  if (name.empty()) return std::string(kUnnamed);
  std::u32string text = utf8::decode_lossy(name);
  for (char32_t& character : text) {
    if (is_control(character) || is_forbidden(character)) character = U'-';
  }
  apply_windows_rules(text);
  text = cut_to_limit(std::move(text));
  // The cut may leave a trailing dot or blank, or a device name before the last dot; the rules
  // never lengthen a name that was cut.
  apply_windows_rules(text);
  if (text.empty()) return std::string(kUnnamed);
  return utf8::encode(text);
}

}  // namespace tarvo::file_name
