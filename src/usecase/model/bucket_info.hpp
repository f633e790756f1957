#pragma once
// Where the user's data lies in S3: the region and, per kind of object, a bucket and a key prefix.
// The service's getBucketInfo reply and the cached file bucket_info.json share one JSON form.
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo {

struct BucketDetail {
  std::string bucket;
  std::string keybase;

  bool operator==(const BucketDetail&) const = default;
};

struct BucketInfo {
  std::string region;
  BucketDetail middle;
  BucketDetail extra_large;
  BucketDetail original;
  BucketDetail exif;
  BucketDetail expand_original;
  BucketDetail expand_exif;

  bool operator==(const BucketInfo&) const = default;
};

// Reads the JSON form strictly: every field required, unknown keys skipped, duplicates and null
// refused, the array form accepted. Failure texts end with the line and column.
[[nodiscard]] TextResult<BucketInfo> bucket_info_from_json(std::string_view text);

// The file form: keys in field order, two blanks per level, no final line feed.
std::string bucket_info_to_pretty_json(const BucketInfo& info);

}  // namespace tarvo
