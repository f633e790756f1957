#pragma once
// The local file name of a downloaded object: the name it had when it was uploaded (the object's
// "file-name" user metadata, URL-safe Base64 of UTF-8), else a name made from the image's date and
// the key's extension. Both come from the cloud, so the chosen name always goes through the
// file-name sanitiser: whatever the metadata holds, the name never leads out of a folder.
#include <optional>
#include <string>
#include <string_view>

#include "usecase/model/image_object.hpp"
#include "util/s3/s3_client.hpp"

namespace tarvo {

// The decoded "file-name" entry: URL-safe Base64 without padding, or with the full "=" padding,
// of valid UTF-8. None when the map or the entry is missing, empty or undecodable.
std::optional<std::string> decode_file_name_metadata(const std::optional<s3::UserMetadata>& metadata);

// Whether a decoded metadata name may name the file: not blank, not ".", and its final
// component's stem (Windows path rules: "\" and "/" separate) is not a device name such as CON,
// NUL, COM1 or LPT9 in any letter case.
bool is_acceptable_metadata_name(std::string_view name);

// "YYYY-MM-DD" of the capture time (as written), else of the last-modified time in the
// computer's time zone, followed by "." and the extension of the key's final component when it
// has one.
std::string date_based_file_name(const ImageObject& image);

// The name under which a downloaded image is stored: the metadata name when there is an
// acceptable one, else the date-based name; in both cases made safe by file_name::sanitize.
std::string choose_file_name(const std::optional<std::string>& metadata_name, const ImageObject& image);

}  // namespace tarvo
