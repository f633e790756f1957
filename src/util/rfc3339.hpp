#pragma once
// Reading the date-times that AWS answers and the service's metadata documents carry.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo {

// An instant as whole seconds since 1970-01-01T00:00:00 plus the nanoseconds past them; wide
// enough for every year from 0000 to 9999.
struct SecondsAndNanos {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanoseconds = 0;

  bool operator==(const SecondsAndNanos&) const = default;
};

// An RFC 3339 date-time with a zone: "YYYY-MM-DD", "T", "t" or a blank, "hh:mm:ss", an optional
// fraction of any number of digits (cut to nanoseconds), then "Z", "z", "+hh:mm" or "-hh:mm".
// The result is UTC. Calendar dates only; hours 00-23, seconds 00-59.
std::optional<SecondsAndNanos> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDThh:mm:ss" exactly: no fraction, no zone. The wall time is returned as written.
std::optional<std::chrono::sys_seconds> parse_plain_date_time(std::string_view text);

// The instant to the nanosecond, when it lies within the range of a 64-bit nanosecond count
// (the years 1677 to 2262).
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> to_nanosecond_time(const SecondsAndNanos& instant);

}  // namespace tarvo
