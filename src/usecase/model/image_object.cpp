/*
 * Derives names and dates for stored images from their object keys and timestamps. Keys are
 * handled as plain text: date_hour_from_key validates what date_hour_path_from_key cuts out, and
 * metadata_key_for rewrites a key by search and replace. image_date prefers the capture time and
 * falls back to the last-modified time.
 */
#include "usecase/model/image_object.hpp"

#include <algorithm>
#include <ctime>

namespace tarvo {
namespace {

// True for an empty text, so callers must check the length too.
bool all_ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string metadata_key_for(std::string_view key, std::string_view from_key_base, std::string_view to_key_base) {
  std::string result(key);
  // Only the first match changes: "u/mid/05/x.jpg" with "mid" and "exif" ends up as
  // "u/exif/05/x.json". An empty `from_key_base` matches at 0, which puts `to_key_base` in front.
  if (const auto at = result.find(from_key_base); at != std::string::npos) {
    result.replace(at, from_key_base.size(), to_key_base);
  }
  // The last "." of the whole key, not only of its last segment: that is how the service names
  // the metadata objects.
  if (const auto dot = result.rfind('.'); dot != std::string::npos) result.resize(dot);
  result += ".json";
  return result;
}

ImageObject with_file_name(const ImageObject& image, std::string file_name) {
  ImageObject named = image;
  named.file_name = std::move(file_name);
  return named;
}

std::string date_hour_path_from_key(std::string_view key) {
  // Splitting at every "/" with empty parts counted: the hour is the part before the last "/",
  // the date the part before that.
  const auto last = key.rfind('/');
  if (last == std::string_view::npos || last == 0) return "";
  const auto second_last = key.rfind('/', last - 1);
  if (second_last == std::string_view::npos) return "";
  // With the slash at 0 there is nothing before it, and 0 - 1 would wrap round and search the
  // whole key.
  const auto third_last = second_last == 0 ? std::string_view::npos : key.rfind('/', second_last - 1);
  const auto date_begin = third_last == std::string_view::npos ? 0 : third_last + 1;
  // For "a/20240131/05/x.jpg" the slashes are at 1, 10 and 13, so 11 characters from 2 give
  // "20240131/05".
  return std::string(key.substr(date_begin, last - date_begin));
}

std::optional<std::pair<std::string, std::string>> date_hour_from_key(std::string_view key) {
  const std::string path = date_hour_path_from_key(key);
  const auto slash = path.find('/');
  if (slash == std::string::npos || path.find('/', slash + 1) != std::string::npos) return std::nullopt;
  std::string date = path.substr(0, slash);
  std::string hour = path.substr(slash + 1);
  if (date.size() != 8 || hour.size() != 2 || !all_ascii_digits(date) || !all_ascii_digits(hour)) return std::nullopt;
  return std::pair{std::move(date), std::move(hour)};
}

std::chrono::year_month_day image_date(const ImageObject& image) {
  using namespace std::chrono;
  if (image.capture_time) return year_month_day{floor<days>(*image.capture_time)};
  // The stored time is UTC, so its distance from the epoch is a Unix time; 23:30 UTC on 31 January
  // becomes 1 February in a zone one hour ahead.
  const std::time_t seconds = floor<std::chrono::seconds>(image.last_modified.time_since_epoch()).count();
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return year_month_day{floor<days>(image.last_modified)};
  return year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
         day{static_cast<unsigned>(local.tm_mday)};
}

}  // namespace tarvo
