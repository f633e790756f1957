#pragma once
// The service's metadata document of an image (capture time and matched sorting rules): where it
// lies, whether it may still be on its way, and how it completes the image record.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "usecase/model/bucket_info.hpp"
#include "usecase/model/image_object.hpp"

namespace tarvo {

// The two keys of an image's metadata document, tried in this order: under the expand_exif key
// base, then under the exif key base. A variant with additional information (a key under the
// expand_original key base) uses the documents of its original.
struct MetadataKeys {
  std::string first;
  std::string second;
};
MetadataKeys metadata_keys_for_image(const ImageObject& image, const BucketInfo& bucket_info);

// Whether the service may still be writing the metadata of an image: its upload hour (the date
// and hour levels of its key, read as UTC) began less than 90 minutes before `now`, or lies in
// the future. A key without valid date and hour levels is never recent.
bool is_recent_image(std::string_view key, std::chrono::system_clock::time_point now);

// The image completed from the metadata document's text: the capture time from "captureTime"
// (else "shooting_info"."captureTime") when it is an RFC 3339 date-time with a zone (stored as
// UTC) or a plain "YYYY-MM-DDThh:mm:ss" (stored as written), the rules from the string elements
// of "sortation"."matchedRules" when there is at least one. What the document lacks, or a text
// that is not JSON, leaves the image's own values. An absent file name becomes empty.
ImageObject apply_metadata_document(const ImageObject& image, const std::optional<std::string>& document);

}  // namespace tarvo
