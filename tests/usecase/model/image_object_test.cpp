/*
 * Checks the helpers that derive values from an image's storage key, and the copy that gives an
 * image a file name. The key helpers work on plain text split at "/" and ".", so the tables are
 * mostly about odd keys: empty parts, missing parts and dots in folder names.
 */
#include "usecase/model/image_object.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// The first occurrence of `from` becomes `to`, and everything from the last "." on gives way to
// ".json". Without a match the key keeps its folders, and without a "." the ending is simply
// appended, so an empty key gives ".json".
TEST(MetadataKeyFor, ReplacesFirstKeyBaseAndSwapsTheExtension) {
  struct Case {
    std::string_view key, from, to, expected;
  };
  const Case cases[] = {
      {"images/original/u/d/20240131/07/a.JPG", "original/", "exif/", "images/exif/u/d/20240131/07/a.json"},
      {"x/y/z", "original/", "exif/", "x/y/z.json"},  // no "." at all
      {"a.b/c", "original/", "exif/", "a.json"},      // the last "." of the whole key counts
      {"o/o/f.png", "o/", "e/", "e/o/f.json"},        // only the first occurrence is replaced
      {"images/original/u/d/f.tar.gz", "original/", "expand_exif/", "images/expand_exif/u/d/f.tar.json"},
      {"", "original/", "exif/", ".json"},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata_key_for(c.key, c.from, c.to), c.expected) << c.key;
}

TEST(WithFileName, CopiesEveryOtherField) {
  ImageObject image{.key = "k",
                    .bucket = "b",
                    .file_name = std::nullopt,
                    .matched_rules = std::vector<std::string>{"rule"},
                    .size = 42,
                    .last_modified = NaiveDateTime{std::chrono::seconds{1700000000}},
                    .capture_time = NaiveDateTime{std::chrono::nanoseconds{5}}};
  // The name goes into the returned copy. Setting the same name on the original afterwards lets
  // one comparison cover the other fields as well.
  const ImageObject named = with_file_name(image, "2024-01-31.JPG");
  EXPECT_EQ(named.file_name, "2024-01-31.JPG");
  image.file_name = "2024-01-31.JPG";
  EXPECT_EQ(named, image);
}

TEST(DateHourFromKey, ReadsTheTwoLevelsBeforeTheFileName) {
  struct Case {
    std::string_view key;
    // The path is the two parts before the last one, joined again without any check; fewer than
    // three parts give an empty path. "//" splits into three empty parts, hence "/".
    std::string_view path;
    // Set only when those two parts are exactly 8 and 2 ASCII digits. The value is not range
    // checked, so hour 99 passes.
    std::optional<std::pair<std::string, std::string>> date_hour;
  };
  using Pair = std::pair<std::string, std::string>;
  const Case cases[] = {
      {"images/original/u/d/20240131/07/IMG_0001.JPG", "20240131/07", Pair{"20240131", "07"}},
      {"20240131/07/", "20240131/07", Pair{"20240131", "07"}},  // the empty last part counts
      {"20240131/07/a", "20240131/07", Pair{"20240131", "07"}},
      {"99999999/99/a", "99999999/99", Pair{"99999999", "99"}},  // not checked as a calendar date
      {"a/b", "", std::nullopt},
      {"a", "", std::nullopt},
      {"", "", std::nullopt},
      {"/", "", std::nullopt},
      {"//", "/", std::nullopt},
      {"/07/a", "/07", std::nullopt},
      {"u/d/2024013/07/a", "2024013/07", std::nullopt},    // 7 digits
      {"u/d/20240131/7/a", "20240131/7", std::nullopt},    // 1 digit
      {"u/d/2024013a/07/a", "2024013a/07", std::nullopt},  // not a digit
      {"u/d/20240131/0x/a", "20240131/0x", std::nullopt},
      {"u/d/２0240131/07/a", "２0240131/07", std::nullopt},  // a non-ASCII digit
      {"u//07/a", "/07", std::nullopt},
      {"u/d/device-prefix/a", "d/device-prefix", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_hour_path_from_key(c.key), c.path) << c.key;
    EXPECT_EQ(date_hour_from_key(c.key), c.date_hour) << c.key;
  }
}

}  // namespace
}  // namespace tarvo
