#include "usecase/model/bucket_info.hpp"

#include <nlohmann/json.hpp>

namespace tarvo {
namespace {

nlohmann::ordered_json detail_json(const BucketDetail& detail) {
  nlohmann::ordered_json object;
  object["bucket"] = detail.bucket;
  object["keybase"] = detail.keybase;
  return object;
}

}  // namespace

std::string bucket_info_to_pretty_json(const BucketInfo& info) {
  nlohmann::ordered_json object;
  object["region"] = info.region;
  object["middle"] = detail_json(info.middle);
  object["extra_large"] = detail_json(info.extra_large);
  object["original"] = detail_json(info.original);
  object["exif"] = detail_json(info.exif);
  object["expand_original"] = detail_json(info.expand_original);
  object["expand_exif"] = detail_json(info.expand_exif);
  // Texts that are not UTF-8 are written with U+FFFD rather than failing the whole record.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvo
