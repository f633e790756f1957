#include "usecase/repository/image_metadata.hpp"

#include "util/rfc3339.hpp"
#include "util/strict_json.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;

// The capture time of a document's text, or none when it fits neither accepted form.
std::optional<NaiveDateTime> read_capture_time(const std::string& text) {
  if (const auto zoned = parse_rfc3339(text)) {
    const auto utc = to_nanosecond_time(*zoned);
    if (!utc) return std::nullopt;
    return NaiveDateTime{utc->time_since_epoch()};
  }
  if (const auto plain = parse_plain_date_time(text)) {
    const auto exact = to_nanosecond_time({*plain, 0});
    if (!exact) return std::nullopt;
    return NaiveDateTime{exact->time_since_epoch()};
  }
  return std::nullopt;
}

// The member `key` of an object; of a key given twice, the later value counts.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (object.type != json::Type::Object) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& entry : object.members) {
    if (entry.key == key) found = &entry.value;
  }
  return found;
}

const json::Value* capture_time_member(const json::Value& document) {
  if (const auto* top = member(document, "captureTime"); top && top->type == json::Type::String) return top;
  const auto* shooting = member(document, "shooting_info");
  if (!shooting) return nullptr;
  const auto* nested = member(*shooting, "captureTime");
  if (!nested || nested->type != json::Type::String) return nullptr;
  return nested;
}

std::optional<std::vector<std::string>> read_matched_rules(const json::Value& document) {
  const auto* sortation = member(document, "sortation");
  if (!sortation) return std::nullopt;
  const auto* rules = member(*sortation, "matchedRules");
  if (!rules || rules->type != json::Type::Array) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& element : rules->items) {
    if (element.type == json::Type::String) names.push_back(element.text);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace

MetadataKeys metadata_keys_for_image(const ImageObject& image, const BucketInfo& bucket_info) {
  std::string base = image.key;
  // An empty key base would "occur" at the start of every key; it cannot mark a variant.
  const std::string& variant_base = bucket_info.expand_original.keybase;
  if (!variant_base.empty()) {
    if (const auto at = base.find(variant_base); at != std::string::npos) {
      base.replace(at, variant_base.size(), bucket_info.original.keybase);
    }
  }
  return {metadata_key_for(base, bucket_info.original.keybase, bucket_info.expand_exif.keybase),
          metadata_key_for(base, bucket_info.original.keybase, bucket_info.exif.keybase)};
}

bool is_recent_image(std::string_view key, system_clock::time_point now) {
  const auto date_hour = date_hour_from_key(key);
  if (!date_hour) return false;
  const auto& [date, hour_text] = *date_hour;
  const int y = std::stoi(date.substr(0, 4));
  const unsigned mo = static_cast<unsigned>(std::stoi(date.substr(4, 2)));
  const unsigned d = static_cast<unsigned>(std::stoi(date.substr(6, 2)));
  const int h = std::stoi(hour_text);
  const year_month_day day_of_upload{year{y}, month{mo}, day{d}};
  if (!day_of_upload.ok() || h > 23) return false;

  const sys_seconds hour_start = sys_days{day_of_upload} + hours{h};
  // In whole seconds: a key's hour may lie far outside the range of the nanosecond clock (any year
  // from 0000 to 9999). Recent up to 30 minutes after the end of the upload hour.
  const seconds elapsed = floor<seconds>(now) - seconds{1800} - hour_start;
  return elapsed <= seconds{3599};
}

ImageObject apply_metadata_document(const ImageObject& image, const std::optional<std::string>& document_text) {
  ImageObject completed = image;
  if (!completed.file_name) completed.file_name = std::string();
  if (!document_text) return completed;

  // The strict reader: no byte-order mark, a bounded nesting depth.
  const auto document = json::parse(*document_text);
  if (!document || document->type != json::Type::Object) return completed;

  if (const json::Value* capture_time = capture_time_member(*document)) {
    if (auto time = read_capture_time(capture_time->text)) completed.capture_time = *time;
  }
  if (auto rules = read_matched_rules(*document)) completed.matched_rules = std::move(*rules);
  return completed;
}

}  // namespace tarvo
