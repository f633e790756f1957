/*
 * Converts the stored sign-in between its JSON text and a record of four optional texts. Two
 * parallel tables, key names and member pointers, drive both directions, so the reader and the
 * writer agree on keys and order. Reading passes through parse, visit_struct and a length check
 * for the array form; writing loops over the tables.
 */
#include "usecase/model/credentials_info.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "util/strict_json.hpp"

namespace tarvo {
namespace {

constexpr std::string_view kName = "struct CredentialsInfo";
constexpr std::array<std::string_view, 4> kFields = {"idToken", "tokenCode", "expiresToken", "codeVerifier"};

// Entry i must belong to kFields[i]: index 2, "expiresToken", stores into expires_token.
std::optional<std::string> CredentialsInfo::*const kMembers[] = {
    &CredentialsInfo::id_token, &CredentialsInfo::token_code, &CredentialsInfo::expires_token,
    &CredentialsInfo::code_verifier};

}  // namespace

TextResult<CredentialsInfo> credentials_info_from_json(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());

  CredentialsInfo info;
  auto visit = json::visit_struct(*document, kName, {kFields[0], kFields[1], kFields[2], kFields[3]},
                                  [&](std::size_t index, const json::Value& field) -> TextResult<void> {
                                    // Succeeding without a store leaves the member empty, so null
                                    // reads the same as an absent key.
                                    if (field.is_null()) return {};
                                    auto value = json::read_string(field);
                                    if (!value) return std::unexpected(value.error());
                                    info.*kMembers[index] = std::move(*value);
                                    return {};
                                  });
  if (!visit) return std::unexpected(visit.error());
  // In the object form every field may be absent; the array form must hold all four.
  if (visit->from_array && visit->length < kFields.size()) {
    // The first absent element is named: an array of two values reports kFields[2],
    // "expiresToken". The length test above keeps this index in range.
    return std::unexpected(json::missing_field(*visit, kFields[visit->length], kName, kFields.size()));
  }
  return info;
}

std::string credentials_info_to_pretty_json(const CredentialsInfo& info) {
  nlohmann::ordered_json object;
  for (std::size_t index = 0; index < kFields.size(); ++index) {
    const auto& value = info.*kMembers[index];
    object[std::string(kFields[index])] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  }
  // Texts that are not UTF-8 are written with U+FFFD rather than failing the whole record.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvo
