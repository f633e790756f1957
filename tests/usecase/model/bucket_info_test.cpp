#include "usecase/model/bucket_info.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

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

}  // namespace
}  // namespace tarvo
