/*
 * Pins down which date-time texts are accepted and which instant each one yields. The zoned reader
 * gives UTC seconds plus a nanosecond part, the plain reader gives seconds alone, and a conversion
 * joins both parts into one nanosecond count. Refusals come back as an empty optional, and
 * expected instants are built from calendar fields by one shared helper.
 */
#include "util/rfc3339.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace std::chrono;

// Adds the time of day to midnight UTC without checking ranges, so the arguments must already form
// a real date and time.
sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(Rfc3339Test, ReadsZonesAndFractionsAsUtc) {
  struct Case {
    const char* text;
    SecondsAndNanos expected;
  };
  // The offset is subtracted to reach UTC: 23:30 at -01:30 becomes 01:00 on the next day. Fraction
  // digits past the ninth are dropped, and shorter fractions are scaled up, so .5 is 500,000,000
  // ns.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", {at(2024, 5, 1, 10, 0, 0), 0}},
      {"2024-05-01t10:00:00z", {at(2024, 5, 1, 10, 0, 0), 0}},
      {"2024-05-01 10:00:00Z", {at(2024, 5, 1, 10, 0, 0), 0}},
      {"2024-05-01T10:00:00+09:00", {at(2024, 5, 1, 1, 0, 0), 0}},
      {"2024-05-01T23:30:00-01:30", {at(2024, 5, 2, 1, 0, 0), 0}},
      {"2009-10-12T17:50:30.000Z", {at(2009, 10, 12, 17, 50, 30), 0}},
      {"2009-10-12T17:50:30.5Z", {at(2009, 10, 12, 17, 50, 30), 500'000'000}},
      {"2009-10-12T17:50:30.1234567891234Z", {at(2009, 10, 12, 17, 50, 30), 123'456'789}},
      {"2024-02-29T00:00:00Z", {at(2024, 2, 29, 0, 0, 0), 0}},
      {"9999-12-31T23:59:59Z", {at(9999, 12, 31, 23, 59, 59), 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
  }
}

TEST(Rfc3339Test, RefusesTextsThatAreNotWholeDateTimesWithAZone) {
  for (const char* text : {"", "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00Zx",
                           "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z",
                           "2024-05-01T10:60:00Z", "2024-05-01T10:00:60Z", "2024-05-01X10:00:00Z", "24-05-01T10:00:00Z",
                           "2024-05-01T10:00:00+0900", "2024-05-01T10:00:00+24:00", " 2024-05-01T10:00:00Z"}) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

TEST(Rfc3339Test, PlainDateTimeTakesNoFractionAndNoZone) {
  EXPECT_EQ(parse_plain_date_time("2024-05-01T10:00:00"), at(2024, 5, 1, 10, 0, 0));
  for (const char* text :
       {"2024-05-01T10:00:00.5", "2024-05-01T10:00:00Z", "2024-05-01 10:00:00", "2024-02-30T10:00:00"}) {
    EXPECT_EQ(parse_plain_date_time(text), std::nullopt) << text;
  }
}

TEST(Rfc3339Test, NanosecondTimeCoversOnlyTheRangeOfItsCount) {
  const auto in_range = to_nanosecond_time({at(2024, 5, 1, 10, 0, 0), 7});
  ASSERT_TRUE(in_range);
  EXPECT_EQ(in_range->time_since_epoch(),
            duration_cast<nanoseconds>(at(2024, 5, 1, 10, 0, 0).time_since_epoch()) + nanoseconds{7});
  // A signed 64-bit count of nanoseconds spans roughly the years 1677 to 2262, so a date on either
  // side must yield nothing instead of wrapping around.
  EXPECT_EQ(to_nanosecond_time({at(2263, 1, 1, 0, 0, 0), 0}), std::nullopt);
  EXPECT_EQ(to_nanosecond_time({at(1600, 1, 1, 0, 0, 0), 0}), std::nullopt);
}

}  // namespace
}  // namespace tarvo
