#pragma once
// One image of the user's cloud storage as listed, enriched with its metadata and downloaded, and
// the helpers that read the date and hour levels of an object key.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo {

// A calendar date and time of day to the nanosecond, without a time zone: `last_modified` holds
// UTC, a capture time holds UTC when its source named a zone and the time as written otherwise.
using NaiveDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

struct ImageObject {
  std::string key;                                        // the full object key
  std::string bucket;                                     // the bucket that holds the object
  std::optional<std::string> file_name;                   // the local file name
  std::optional<std::vector<std::string>> matched_rules;  // names of the sorting rules the image matched
  std::uint64_t size = 0;                                 // bytes
  NaiveDateTime last_modified{};
  std::optional<NaiveDateTime> capture_time;

  bool operator==(const ImageObject&) const = default;
};

// The key of the JSON metadata object of an image: the first occurrence of `from_key_base` is
// replaced by `to_key_base`, then everything from the last "." of the whole key on (or the end,
// when there is none) becomes ".json".
std::string metadata_key_for(std::string_view key, std::string_view from_key_base, std::string_view to_key_base);

// The date an image is filed under: its capture time's date as stored, else the date of its
// last-modified time (UTC) in the computer's time zone.
std::chrono::year_month_day image_date(const ImageObject& image);

// A copy of `image` named `file_name`.
ImageObject with_file_name(const ImageObject& image, std::string file_name);

// "<date>/<hour>": the third-last and second-last "/"-separated parts of the key (empty parts
// count), or "" when the key has fewer than three parts.
std::string date_hour_path_from_key(std::string_view key);

// The (date, hour) levels of a key when they are 8 and 2 ASCII digits; not checked as a calendar
// date or an hour.
std::optional<std::pair<std::string, std::string>> date_hour_from_key(std::string_view key);

}  // namespace tarvo
