/*
 * Checks how the local file name of a stored object is chosen. decode_file_name_metadata reads a
 * name from the object's metadata, and choose_file_name cleans it or, when it is missing or
 * refused, falls back to a name made of a date and the key's extension. The upload date in that
 * fallback is a local date, so the test of it sets the time zone itself.
 */
#include "usecase/repository/object_file_name.hpp"

#include <gtest/gtest.h>

#include "support/scoped_time_zone.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using s3::UserMetadata;
using testing::ScopedTimeZone;

NaiveDateTime at(int y, unsigned mo, unsigned d, int h, int mi) {
  return NaiveDateTime{local_days{year{y} / mo / d}.time_since_epoch() + hours{h} + minutes{mi}};
}

// Without a capture time the image's date has to come from its last change.
ImageObject image(std::string key, NaiveDateTime last_modified, std::optional<NaiveDateTime> capture_time = {}) {
  ImageObject result;
  result.key = std::move(key);
  result.last_modified = last_modified;
  result.capture_time = capture_time;
  return result;
}

TEST(ObjectFileNameTest, DecodesTheFileNameEntryInBothUrlSafeForms) {
  struct Case {
    std::optional<UserMetadata> metadata;
    std::optional<std::string> expected;
  };
  // The entry is URL-safe Base64 of UTF-8 text, with full padding or none. Four bytes take six
  // characters plus "==", so "YWI_Pg" and "YWI_Pg==" are read and "YWI_Pg=" is not.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {UserMetadata{}, std::nullopt},
      {UserMetadata{{"other", "cGhvdG8uanBn"}}, std::nullopt},
      {UserMetadata{{"file-name", ""}}, std::nullopt},
      {UserMetadata{{"file-name", "5YaZ55yfIDEuanBn"}}, "写真 1.jpg"},
      {UserMetadata{{"file-name", "YWI_Pg"}}, "ab?>"},             // unpadded, URL-safe "_"
      {UserMetadata{{"file-name", "YWI_Pg=="}}, "ab?>"},           // full padding
      {UserMetadata{{"file-name", "YT4-Py5qcGc="}}, "a>>?.jpg"},   // full padding, URL-safe "-"
      {UserMetadata{{"file-name", "YWI/Pg=="}}, std::nullopt},     // standard alphabet
      {UserMetadata{{"file-name", "YT4+Py5qcGc"}}, std::nullopt},  // standard alphabet
      {UserMetadata{{"file-name", "YWI_Pg="}}, std::nullopt},      // padding one short
      {UserMetadata{{"file-name", "YWI_Ph"}}, std::nullopt},       // stray bits in the last character
      {UserMetadata{{"file-name", "__4"}}, std::nullopt},          // bytes FF FE: not UTF-8
  };
  for (const auto& c : cases) {
    // The label for a failing case. Both checks come first because an absent map must not be
    // dereferenced and at() throws when the entry is missing.
    const std::string shown = c.metadata && c.metadata->contains("file-name") ? c.metadata->at("file-name") : "-";
    EXPECT_EQ(decode_file_name_metadata(c.metadata), c.expected) << shown;
  }
}

TEST(ObjectFileNameTest, RefusesBlankNamesAndWindowsDeviceNames) {
  for (const char* name :
       {"CON.jpg", " CON.jpg", "con.JPG", "Lpt9.png", "nul", "dir/aux.txt", "C:\\x\\com1.jpg", "   ", ".", "\u3000"}) {
    EXPECT_FALSE(is_acceptable_metadata_name(name)) << name;
  }
  // COM0 and CONSOLE only resemble device names. ".." passes this check and is dealt with later,
  // when choose_file_name turns it into "unnamed".
  for (const char* name :
       {"Lpt9.tar.gz", "COM0.jpg", "CONSOLE.jpg", ".jpg", "  photo.jpg  ", "a/b.jpg", "CON .jpg", "写真.jpg", ".."}) {
    EXPECT_TRUE(is_acceptable_metadata_name(name)) << name;
  }
}

TEST(ObjectFileNameTest, ChosenNamesNeverLeaveTheFolder) {
  // Ten in the morning UTC is 1 May from ten hours behind UTC to thirteen hours ahead, so the
  // fallback name reads the same across those zones.
  const ImageObject listed = image("images/original/u/d/20240501/10/IMG_0001.JPG", at(2024, 5, 1, 10, 0));
  struct Case {
    std::string metadata_name;
    std::string expected;
  };
  // Slashes, backslashes and control characters each become one "-", while dots stay:
  // "../../.ssh/authorized_keys" turns into a single name. The string with a zero byte needs its
  // length of 7, or it would end after the "x".
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"  photo.jpg  ", "  photo.jpg"},  // trailing blanks are not allowed at the end of a Windows name
      {"a/b.jpg", "a-b.jpg"},
      {"../../.ssh/authorized_keys", "..-..-.ssh-authorized_keys"},
      {"/etc/passwd", "-etc-passwd"},
      {"..\\..\\boot.ini", "..-..-boot.ini"},
      {std::string("x\0y.jpg", 7), "x-y.jpg"},
      {"tab\there\n.jpg", "tab-here-.jpg"},
      {"..", "unnamed"},
      {"CON.jpg", "2024-05-01.JPG"},  // refused: the date-based name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_file_name(c.metadata_name, listed), c.expected) << c.metadata_name;
  }
  EXPECT_EQ(choose_file_name(std::nullopt, listed), "2024-05-01.JPG");
}

TEST(ObjectFileNameTest, DateBasedNameTakesTheCaptureDateAsWrittenElseTheLocalDateOfTheUpload) {
  // POSIX zone strings count the other way round, so "UTC-9" is nine hours ahead of UTC. The
  // upload at 23:30 on 1 May is thus 08:30 on 2 May locally.
  const ScopedTimeZone tokyo("UTC-9");
  const auto late_evening_utc = at(2024, 5, 1, 23, 30);
  EXPECT_EQ(date_based_file_name(image("images/original/u/d/20240501/23/IMG_0001.JPG", late_evening_utc)),
            "2024-05-02.JPG");
  // The capture time is not shifted into the local zone, so its date stays 1 May, and it wins over
  // the upload on 3 May.
  EXPECT_EQ(date_based_file_name(
                image("images/original/u/d/20240501/23/IMG_0001.JPG", at(2024, 5, 3, 0, 0), late_evening_utc)),
            "2024-05-01.JPG");

  // From here the local date equals the stored one, so the cases below differ only in their
  // extension.
  const ScopedTimeZone utc("UTC0");
  struct Case {
    const char* key;
    const char* expected;
  };
  // The extension starts at the last dot of the last path part, so the dot in the folder "2024.05"
  // does not count. A leading dot, as in ".hidden", starts no extension, while a closing one is
  // kept as a bare dot.
  const Case cases[] = {
      {"images/original/u/d/20240501/23/IMG_0001", "2024-05-01"},
      {"images/original/u/d/20240501/23/archive.tar.gz", "2024-05-01.gz"},
      {"images/original/u/d/20240501/23/.hidden", "2024-05-01"},
      {"images/original/u/d/20240501/23/ends-with.", "2024-05-01."},
      {"images/original/u/d/20240501/23/", "2024-05-01"},
      {"images/original/u/d/2024.05/23/..", "2024-05-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_based_file_name(image(c.key, late_evening_utc)), c.expected) << c.key;
  }
}

}  // namespace
}  // namespace tarvo
