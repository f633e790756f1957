/*
 * Checks where an image's metadata documents are looked up, when an upload counts as recent, and
 * how a document's values are merged into a listed image. Each test builds an ImageObject or a
 * bare key in memory and passes it to one free function. The current time is an argument of the
 * recency check, so the results do not depend on the day the tests run.
 */
#include "usecase/repository/image_metadata.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace std::chrono;

// Each kind of object gets its own bucket and key base, so a key built from the wrong pair shows
// up in a comparison.
BucketInfo bucket_info() {
  BucketInfo info;
  info.region = "ap-northeast-1";
  info.original = {"originals", "images/original/"};
  info.exif = {"exifs", "images/exif/"};
  info.expand_original = {"expanded", "images/expand_original/"};
  info.expand_exif = {"expanded-exifs", "images/expand_exif/"};
  return info;
}

// Goes through local_days, so the value carries no time zone: the fields are counted exactly as
// written.
NaiveDateTime naive(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return NaiveDateTime{local_days{year{y} / mo / d}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s}};
}

// The same fields as a point on the system clock, counted from UTC midnight of that day.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

ImageObject listed_image() {
  ImageObject image;
  image.key = "images/original/u/cam/20240501/10/IMG_0001.JPG";
  image.bucket = "originals";
  image.size = 10;
  image.last_modified = naive(2024, 5, 1, 10, 5, 0);
  return image;
}

TEST(ImageMetadataTest, KeysLieUnderTheExpandExifThenTheExifKeyBaseOfTheOriginal) {
  ImageObject image = listed_image();
  auto keys = metadata_keys_for_image(image, bucket_info());
  // The key base is exchanged and the extension replaced, while the part between them,
  // u/cam/20240501/10/IMG_0001, is kept.
  EXPECT_EQ(keys.first, "images/expand_exif/u/cam/20240501/10/IMG_0001.json");
  EXPECT_EQ(keys.second, "images/exif/u/cam/20240501/10/IMG_0001.json");

  image.key = "images/expand_original/u/cam/20240501/10/IMG_0001.JPG";
  // A key under the expanded originals must lead to the same two documents, in the same order, as
  // one under the plain originals.
  keys = metadata_keys_for_image(image, bucket_info());
  EXPECT_EQ(keys.first, "images/expand_exif/u/cam/20240501/10/IMG_0001.json");
  EXPECT_EQ(keys.second, "images/exif/u/cam/20240501/10/IMG_0001.json");
}

TEST(ImageMetadataTest, AnImageIsRecentUntilHalfAnHourAfterTheEndOfItsUploadHour) {
  const std::string key = "images/original/u/cam/20240501/10/a.jpg";
  // The key names hour 10, which ends at 11:00 UTC; half an hour more gives 11:30:00 as the first
  // moment that is no longer recent. The extra 999 milliseconds on the next line show that the
  // limit is not rounded down to a whole second.
  EXPECT_TRUE(is_recent_image(key, utc(2024, 5, 1, 11, 29, 59)));
  EXPECT_TRUE(is_recent_image(key, utc(2024, 5, 1, 11, 29, 59) + milliseconds{999}));
  EXPECT_FALSE(is_recent_image(key, utc(2024, 5, 1, 11, 30, 0)));
  EXPECT_TRUE(is_recent_image(key, utc(2024, 5, 1, 9, 0, 0)));  // an hour still to come
  EXPECT_FALSE(is_recent_image(key, utc(2024, 5, 2, 10, 0, 0)));

  // Hours far outside the nanosecond clock's range (about 1678 to 2262).
  const auto today = utc(2024, 5, 1, 10, 0, 0);
  // The years 9999 and 2700 lie ahead and so count as recent, while 0000 and 1700 are long past.
  // Converting such hours to nanoseconds would overflow and could turn the answer round.
  EXPECT_TRUE(is_recent_image("images/original/u/cam/99991231/23/a.jpg", today));
  EXPECT_TRUE(is_recent_image("images/original/u/cam/27000101/00/a.jpg", today));
  EXPECT_FALSE(is_recent_image("images/original/u/cam/00000101/00/a.jpg", today));
  EXPECT_FALSE(is_recent_image("images/original/u/cam/17000101/00/a.jpg", today));

  const auto now = utc(2024, 5, 1, 10, 0, 0);
  // None of these keys names a real hour: hour 24, 30 February, a date of seven digits, no folders
  // at all, and month 99. They must come out as not recent.
  for (const char* never : {"images/original/u/cam/20240501/24/a.jpg", "images/original/u/cam/20240230/10/a.jpg",
                            "images/original/u/cam/2024050/10/a.jpg", "a.jpg", "x/99999999/99/a.jpg"}) {
    EXPECT_FALSE(is_recent_image(never, now)) << never;
  }
}

TEST(ImageMetadataTest, DocumentSuppliesCaptureTimeAndRulesWhereItHasThem) {
  // The image starts with both values set, so a case that expects kept_time or kept_rules proves
  // that the document left that field alone.
  ImageObject own = listed_image();
  own.capture_time = naive(2000, 1, 1, 0, 0, 0);
  own.matched_rules = std::vector<std::string>{"own"};
  const auto kept_time = own.capture_time;
  const auto kept_rules = own.matched_rules;

  struct Case {
    const char* name;
    // No document at all is a case of its own, apart from text that cannot be parsed; both leave
    // the image's values standing.
    std::optional<std::string> document;
    std::optional<NaiveDateTime> capture_time;
    std::optional<std::vector<std::string>> rules;
  };
  // A time with an offset is turned into UTC: 10:00 at +09:00 becomes 01:00. A time without one is
  // taken as it stands.
  const std::vector<Case> cases = {
      {"no document", std::nullopt, kept_time, kept_rules},
      {"not JSON", "{\"captureTime\": ", kept_time, kept_rules},
      {"trailing text", R"({"captureTime":"2024-05-01T10:00:00Z"} x)", kept_time, kept_rules},
      {"offset", R"({"captureTime":"2024-05-01T10:00:00+09:00"})", naive(2024, 5, 1, 1, 0, 0), kept_rules},
      {"zulu", R"({"captureTime":"2024-05-01T10:00:00Z"})", naive(2024, 5, 1, 10, 0, 0), kept_rules},
      {"plain", R"({"captureTime":"2024-05-01T10:00:00"})", naive(2024, 5, 1, 10, 0, 0), kept_rules},
      {"plain with fraction", R"({"captureTime":"2024-05-01T10:00:00.5"})", kept_time, kept_rules},
      {"number falls back to shooting_info",
       R"({"captureTime":5,"shooting_info":{"captureTime":"2024-05-01T10:00:00Z"}})", naive(2024, 5, 1, 10, 0, 0),
       kept_rules},
      {"unreadable string does not fall back",
       R"({"captureTime":"yesterday","shooting_info":{"captureTime":"2024-05-01T10:00:00Z"}})", kept_time, kept_rules},
      {"empty rules keep the image's", R"({"sortation":{"matchedRules":[]}})", kept_time, kept_rules},
      {"string rules in order", R"({"sortation":{"matchedRules":[1,"kids",null,"trip"]}})", kept_time,
       std::vector<std::string>{"kids", "trip"}},
      {"rules not an array", R"({"sortation":{"matchedRules":"kids"}})", kept_time, kept_rules},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"captureTime":"2024-05-01T10:00:00Z"})", kept_time, kept_rules},
      {"nested beyond the limit",
       R"({"captureTime":"2024-05-01T10:00:00Z","deep":)" + std::string(200, '[') + std::string(200, ']') + "}",
       kept_time, kept_rules},
      {"a key given twice: the later counts",
       R"({"captureTime":"2000-01-01T00:00:00Z","captureTime":"2024-05-01T10:00:00Z"})", naive(2024, 5, 1, 10, 0, 0),
       kept_rules},
  };
  for (const auto& c : cases) {
    // The same image serves each case, so the merged result has to be a separate object and must
    // not build up from case to case.
    const ImageObject completed = apply_metadata_document(own, c.document);
    EXPECT_EQ(completed.capture_time, c.capture_time) << c.name;
    EXPECT_EQ(completed.matched_rules, c.rules) << c.name;
    EXPECT_EQ(completed.key, own.key) << c.name;
  }
}

TEST(ImageMetadataTest, AnImageWithoutMetadataComesBackUnchangedButForAnEmptyFileName) {
  const ImageObject image = listed_image();
  ImageObject expected = image;
  expected.file_name = "";
  // Compares whole objects, not single fields, so that an unexpected change beside the file name
  // is noticed too.
  EXPECT_EQ(apply_metadata_document(image, std::nullopt), expected);
}

}  // namespace
}  // namespace tarvo
