/*
 * Turns fixed-width date-time text into seconds and nanoseconds, and narrows such an instant to a
 * single 64-bit nanosecond count. Both parsers share date_and_time, which moves a position owned
 * by its caller through the text. Each parser then demands that the position has reached the end,
 * so trailing characters make the input invalid. Bad or out-of-range input gives an empty
 * optional.
 */
#include "util/rfc3339.hpp"

#include <limits>

namespace tarvo {
namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // The length is checked before any digit is read, and pos moves only on success. The callers
  // here ask for at most four digits, so value cannot overflow.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD" then one of `separators`, then "hh:mm:ss": the wall time as seconds.
std::optional<sys_seconds> date_and_time(std::string_view text, std::size_t& pos, std::string_view separators) {
  const auto y = digits(text, pos, 4);
  if (!y || !expect(text, pos, '-')) return std::nullopt;
  const auto mo = digits(text, pos, 2);
  if (!mo || !expect(text, pos, '-')) return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d || pos >= text.size() || separators.find(text[pos]) == std::string_view::npos) return std::nullopt;
  ++pos;
  const auto h = digits(text, pos, 2);
  if (!h || !expect(text, pos, ':')) return std::nullopt;
  const auto mi = digits(text, pos, 2);
  if (!mi || !expect(text, pos, ':')) return std::nullopt;
  const auto s = digits(text, pos, 2);
  if (!s) return std::nullopt;

  // Widths are settled by now and only ranges are left: date.ok() refuses 2023-02-29 but takes
  // 2024-02-29, and a leap second such as 23:59:60 fails.
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
}

}  // namespace

std::optional<SecondsAndNanos> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto wall = date_and_time(text, pos, "Tt ");
  if (!wall) return std::nullopt;

  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    // The first digit is worth 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000. Nine nines
    // make 999,999,999, which fits 32 bits.
    std::uint32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;  // digits past the ninth add nothing
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool east = text[pos] == '+';
    ++pos;
    const auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    const auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset says how far local time is ahead of UTC, so an eastern one is subtracted:
    // 12:00:00+05:30 becomes 06:30:00 UTC.
    const auto offset = hours{*oh} + minutes{*om};
    *wall += east ? -offset : offset;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return SecondsAndNanos{*wall, nanos};
}

std::optional<sys_seconds> parse_plain_date_time(std::string_view text) {
  std::size_t pos = 0;
  const auto wall = date_and_time(text, pos, "T");
  if (!wall || pos != text.size()) return std::nullopt;
  return wall;
}

std::optional<sys_time<nanoseconds>> to_nanosecond_time(const SecondsAndNanos& instant) {
  // 9,223,372,036 whole seconds would fit the count; one is given up so that adding up to
  // 999,999,999 ns cannot overflow. The test has to precede the cast, whose multiplication could
  // overflow too.
  constexpr auto kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const auto count = instant.seconds.time_since_epoch().count();
  if (count > kMaxSeconds || count < -kMaxSeconds) return std::nullopt;
  return sys_time<nanoseconds>{duration_cast<nanoseconds>(instant.seconds.time_since_epoch()) +
                               nanoseconds{instant.nanoseconds}};
}

}  // namespace tarvo
