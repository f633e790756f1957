/*
 * Checks the JSON form of the storage locations in both directions. The writer is held to an exact
 * text, and the reader must take that text back, along with looser layouts of the same data. What
 * the reader refuses is checked by full message, including line and column, so a change in wording
 * or in the order of its checks shows up here.
 */
#include "usecase/model/bucket_info.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Each field has its own value, so a writer or reader that swaps two of them cannot pass.
BucketInfo sample_bucket_info() {
  return BucketInfo{
      .region = "ap-northeast-1",
      .middle = {"b-middle", "images/middle/"},
      .extra_large = {"b-xl", "images/extra_large/"},
      .original = {"b-original", "images/original/"},
      .exif = {"b-exif", "exif/"},
      .expand_original = {"b-expand", "images/expand_original/"},
      .expand_exif = {"b-expand-exif", "expand_exif/"},
  };
}

TEST(BucketInfoJson, PrettyFormIndentsDetailKeysByFourAndEndsWithTheBrace) {
  // Keys follow the declaration order of the fields, and no line break comes after the last brace.
  const std::string expected =
      "{\n"
      "  \"region\": \"ap-northeast-1\",\n"
      "  \"middle\": {\n"
      "    \"bucket\": \"b-middle\",\n"
      "    \"keybase\": \"images/middle/\"\n"
      "  },\n"
      "  \"extra_large\": {\n"
      "    \"bucket\": \"b-xl\",\n"
      "    \"keybase\": \"images/extra_large/\"\n"
      "  },\n"
      "  \"original\": {\n"
      "    \"bucket\": \"b-original\",\n"
      "    \"keybase\": \"images/original/\"\n"
      "  },\n"
      "  \"exif\": {\n"
      "    \"bucket\": \"b-exif\",\n"
      "    \"keybase\": \"exif/\"\n"
      "  },\n"
      "  \"expand_original\": {\n"
      "    \"bucket\": \"b-expand\",\n"
      "    \"keybase\": \"images/expand_original/\"\n"
      "  },\n"
      "  \"expand_exif\": {\n"
      "    \"bucket\": \"b-expand-exif\",\n"
      "    \"keybase\": \"expand_exif/\"\n"
      "  }\n"
      "}";
  EXPECT_EQ(bucket_info_to_pretty_json(sample_bucket_info()), expected);
}

TEST(BucketInfoJson, SavedFormReadsBackEqual) {
  // The default-constructed value is included because its strings are empty: they must be written
  // and read back as present, not treated as missing fields.
  for (const BucketInfo& info : {sample_bucket_info(), BucketInfo{}}) {
    auto read = bucket_info_from_json(bucket_info_to_pretty_json(info));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, info);
  }
}

TEST(BucketInfoJson, AcceptsOtherKeyOrderExtraKeysAndTheArrayForm) {
  const std::string detail = R"({"keybase":"k","extra":[1,{"x":null}],"bucket":"b"})";
  // Keys are out of order, and the unknown ones are skipped whatever they hold, even nested arrays
  // and a null.
  const std::string object = R"({"expand_exif":)" + detail + R"(,"exif":)" + detail + R"(,"unknown":{},"original":)" +
                             detail + R"(,"extra_large":)" + detail + R"(,"middle":)" + detail +
                             R"(,"expand_original":["b","k"],"region":"r"})";
  // In the array form position decides the field: region first, then the six details in
  // declaration order. The forms may be mixed, as the last detail here is an object.
  const std::string array = R"(["r",["b","k"],["b","k"],["b","k"],["b","k"],["b","k"],{"bucket":"b","keybase":"k"}])";
  const BucketDetail expected_detail{"b", "k"};
  const BucketInfo expected{
      "r", expected_detail, expected_detail, expected_detail, expected_detail, expected_detail, expected_detail};
  // The third text checks that whitespace around the document is ignored.
  for (const std::string& text : {object, array, " \t\r\n" + array + " \n"}) {
    auto read = bucket_info_from_json(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(*read, expected);
  }
}

TEST(BucketInfoJson, StrictReadingFailures) {
  const std::string d = R"({"bucket":"b","keybase":"k"})";
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing field is reported at the closing brace, here the last character.
  const std::string without_expand_exif = R"({"region":"r","middle":)" + d + R"(,"extra_large":)" + d +
                                          R"(,"original":)" + d + R"(,"exif":)" + d + R"(,"expand_original":)" + d +
                                          "}";
  // Two fields are missing, and the one declared first, `middle`, is reported.
  const std::string without_middle_and_exif = R"({"region":"r","extra_large":)" + d + R"(,"original":)" + d +
                                              R"(,"expand_original":)" + d + R"(,"expand_exif":)" + d + "}";
  // Columns count from 1 and point at the character where reading stopped. In the duplicate
  // `region` row the second key fills columns 15 to 22, so 22 is its closing quote. An array that
  // is too short is reported at its closing bracket, one that is too long at the first extra
  // element. Null is a wrong type, not a missing field. The last row also lacks `middle`, but the
  // text after the object is what gets reported.
  const Case cases[] = {
      {without_expand_exif,
       "missing field `expand_exif` at line 1 column " + std::to_string(without_expand_exif.size())},
      {without_middle_and_exif,
       "missing field `middle` at line 1 column " + std::to_string(without_middle_and_exif.size())},
      {"{\n  \"middle\": null\n}", "invalid type: null, expected struct BucketDetail at line 2 column 16"},
      {R"({"region":"r","middle":{"bucket":"b","keybase":null}})",
       "invalid type: null, expected a string at line 1 column 51"},
      {R"({"region":null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"region":"r","region":"s"})", "duplicate field `region` at line 1 column 22"},
      {R"({"region":"r","middle":{"bucket":"b"}})", "missing field `keybase` at line 1 column 37"},
      {R"(["r",["b","k"]])", "invalid length 2, expected struct BucketInfo with 7 elements at line 1 column 15"},
      {R"(["r",["b"]])", "invalid length 1, expected struct BucketDetail with 2 elements at line 1 column 10"},
      {R"(["r",["b","k","x"]])", "trailing characters at line 1 column 15"},
      {"\"r\"", "invalid type: string \"r\", expected struct BucketInfo at line 1 column 3"},
      {R"({"region":"r"} {})", "trailing characters at line 1 column 16"},
  };
  for (const Case& c : cases) {
    auto read = bucket_info_from_json(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tarvo
