#include "usecase/repository/object_file_name.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "util/ascii.hpp"
#include "util/base64.hpp"
#include "util/file_name.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;

// The last normal component of `path` read as a Windows path ("\" and "/" separate; a leading
// drive such as "C:" and "." components are not names); none when there is no such component or
// the last one is "..".
std::optional<std::string_view> final_component(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::optional<std::string_view> last;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", begin), path.size());
    const std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") last = part;
    begin = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

// The device names that Windows reserves in every folder; compared after upper-casing. No
// character outside ASCII upper-cases into the ASCII letters these names use, so an ASCII
// upper-case comparison is the full one.
bool is_reserved_stem(std::string_view stem) {
  const std::string upper = ascii::to_upper(stem);
  constexpr std::array<std::string_view, 4> kThreeLetters = {"CON", "PRN", "AUX", "NUL"};
  if (upper.size() == 3) return std::ranges::find(kThreeLetters, upper) != kThreeLetters.end();
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

std::optional<std::string> decode_name(std::string_view value) {
  if (auto unpadded = base64::decode_url_no_pad(value); unpadded && utf8::is_valid(*unpadded)) return *unpadded;
  // The padded form of the URL-safe alphabet is the standard decoding of the same text once "-"
  // and "_" are read as "+" and "/"; a text that already holds "+" or "/" is not URL-safe.
  if (value.find_first_of("+/") != std::string_view::npos) return std::nullopt;
  std::string standard(value);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  if (auto padded = base64::decode_strict(standard); padded && utf8::is_valid(*padded)) return *padded;
  return std::nullopt;
}


}  // namespace

std::optional<std::string> decode_file_name_metadata(const std::optional<s3::UserMetadata>& metadata) {
  if (!metadata) return std::nullopt;
  const auto entry = metadata->find("file-name");
  if (entry == metadata->end() || entry->second.empty()) return std::nullopt;
  return decode_name(entry->second);
}

bool is_acceptable_metadata_name(std::string_view name) {
  const std::string_view trimmed = utf8::trim_white_space(name);
  if (trimmed.empty() || trimmed == ".") return false;
  const std::string_view component = final_component(trimmed).value_or(trimmed);
  const std::size_t dot = component.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? component : component.substr(0, dot);
  if (utf8::trim_white_space(stem).empty()) return true;
  return !is_reserved_stem(stem);
}

std::string date_based_file_name(const ImageObject& image) {
  const year_month_day date = image_date(image);
  std::string name = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  if (const auto component = final_component(image.key)) {
    const std::size_t dot = component->rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
      name += '.';
      name += component->substr(dot + 1);
    }
  }
  return name;
}

std::string choose_file_name(const std::optional<std::string>& metadata_name, const ImageObject& image) {
  if (metadata_name && is_acceptable_metadata_name(*metadata_name)) return file_name::sanitize(*metadata_name);
  return file_name::sanitize(date_based_file_name(image));
}

}  // namespace tarvo
