/*
 * Turns the storage layout record into JSON text and back. Reading parses the text, then walks it
 * with visit_struct, which hands the callback a field's position in the name list; the nested
 * bucket records go through read_detail in the same manner. A failure at any stage returns its
 * text, so a caller gets either a full record or an error. Writing builds an ordered object and
 * dumps it indented.
 */
#include "usecase/model/bucket_info.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "util/strict_json.hpp"

namespace tarvo {
namespace {

// Every field of both records is required.
constexpr std::string_view kDetailName = "struct BucketDetail";
constexpr std::string_view kInfoName = "struct BucketInfo";
constexpr std::array<std::string_view, 2> kDetailFields = {"bucket", "keybase"};
// The order ties names to storage: position 0 is the region, and positions 1 to 6 match the
// pointer array in bucket_info_from_json. Reorder both together, or values land in the wrong
// member.
constexpr std::array<std::string_view, 7> kInfoFields = {"region", "middle",          "extra_large", "original",
                                                         "exif",   "expand_original", "expand_exif"};

[[nodiscard]] TextResult<BucketDetail> read_detail(const json::Value& value) {
  BucketDetail detail;
  auto visit = json::visit_struct(value, kDetailName, {kDetailFields[0], kDetailFields[1]},
                                  [&](std::size_t index, const json::Value& field) -> TextResult<void> {
                                    auto text = json::read_string(field);
                                    if (!text) return std::unexpected(text.error());
                                    (index == 0 ? detail.bucket : detail.keybase) = std::move(*text);
                                    return {};
                                  });
  if (!visit) return std::unexpected(visit.error());
  // The visit succeeds even when fields are absent, so this separate check is what makes both
  // fields required.
  if (auto missing = json::first_missing_field(*visit, kDetailName, kDetailFields)) {
    return std::unexpected(std::move(*missing));
  }
  return detail;
}

nlohmann::ordered_json detail_json(const BucketDetail& detail) {
  nlohmann::ordered_json object;
  object["bucket"] = detail.bucket;
  object["keybase"] = detail.keybase;
  return object;
}

}  // namespace

TextResult<BucketInfo> bucket_info_from_json(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());

  BucketInfo info;
  // Shifted by one against kInfoFields, because the region is read apart: field 3, "original",
  // goes to details[2], which is &info.original.
  BucketDetail* const details[] = {&info.middle, &info.extra_large,     &info.original,
                                   &info.exif,   &info.expand_original, &info.expand_exif};
  auto visit = json::visit_struct(
      *document, kInfoName,
      {kInfoFields[0], kInfoFields[1], kInfoFields[2], kInfoFields[3], kInfoFields[4], kInfoFields[5], kInfoFields[6]},
      [&](std::size_t index, const json::Value& field) -> TextResult<void> {
        if (index == 0) {
          auto region = json::read_string(field);
          if (!region) return std::unexpected(region.error());
          info.region = std::move(*region);
          return {};
        }
        auto detail = read_detail(field);
        if (!detail) return std::unexpected(detail.error());
        *details[index - 1] = std::move(*detail);
        return {};
      });
  if (!visit) return std::unexpected(visit.error());
  if (auto missing = json::first_missing_field(*visit, kInfoName, kInfoFields)) {
    return std::unexpected(std::move(*missing));
  }
  return info;
}

std::string bucket_info_to_pretty_json(const BucketInfo& info) {
  // ordered_json keeps insertion order, so these assignments fix the key order of the output;
  // plain nlohmann::json would sort the keys.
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
