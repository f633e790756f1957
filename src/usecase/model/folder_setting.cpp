/*
 * Reads, writes and describes the download settings, and supplies their defaults. Text is parsed
 * and handed to read_folder_setting, which fills one member per field through the read_into
 * overloads; a ready JSON value is first dumped to text so that it takes the same path. Both JSON
 * writers share to_json and differ only in indentation. The table of sub-folder rules links each
 * enumerator to its JSON text and its name, and lookups in both directions rest on it.
 */
#include "usecase/model/folder_setting.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

struct SubfolderTypeNames {
  SubfolderType type;
  std::string_view json_text;
  std::string_view name;
};

// Rows must stand in enumerator order, because names_of uses the enumerator's value as the index.
// A row out of place would give another rule's text when writing, while reading, which searches by
// text, would still find the right one.
constexpr std::array<SubfolderTypeNames, 5> kSubfolderTypes = {{
    {SubfolderType::None, "None", "None"},
    {SubfolderType::YYYYMMDD, "yyyyMMdd", "YYYYMMDD"},
    {SubfolderType::YYYY_MMDD, "yyyy_MM", "YYYY_MMDD"},
    {SubfolderType::YYYY_YYYYMMDD, "yyyy_yyyyMMdd", "YYYY_YYYYMMDD"},
    {SubfolderType::YYYY_MM_YYYYMMDD, "yyyy_MM_yyyyMMdd", "YYYY_MM_YYYYMMDD"},
}};

// There is no range check: `type` must be one of the five enumerators, not an arbitrary cast
// number.
const SubfolderTypeNames& names_of(SubfolderType type) { return kSubfolderTypes[static_cast<std::size_t>(type)]; }

// The overload is picked by the member's type, and the member is written only after the value was
// read, so a failed read leaves it as it was.
[[nodiscard]] TextResult<void> read_into(const json::Value& value, std::string& field) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  field = std::move(*text);
  return {};
}

[[nodiscard]] TextResult<void> read_into(const json::Value& value, bool& field) {
  auto flag = json::read_bool(value);
  if (!flag) return std::unexpected(flag.error());
  field = *flag;
  return {};
}

[[nodiscard]] TextResult<void> read_into(const json::Value& value, SubfolderType& field) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  auto type = subfolder_type_from_json_text(*text);
  // This error is made here and not by the JSON reader, so json::at has to add the position, taken
  // from the end of the value.
  if (!type) return std::unexpected(json::at(fmt::format("unknown SubfolderType: {}", *text), value.end));
  field = *type;
  return {};
}

[[nodiscard]] TextResult<FolderSetting> read_folder_setting(const json::Value& value) {
  FolderSetting setting;
  // Positions in this list select the cases below: 0 is import_folder, and 4,
  // initial_login_settings_saved, falls to the default case. A new key needs its own case, or it
  // would be read into that last member.
  auto visit = json::visit_struct(value, "struct FolderSetting",
                                  {"import_folder", "subfolder_type", "create_rule_subfolders",
                                   "download_with_metadata", "initial_login_settings_saved"},
                                  [&](std::size_t index, const json::Value& field) -> TextResult<void> {
                                    switch (index) {
                                      case 0:
                                        return read_into(field, setting.import_folder);
                                      case 1:
                                        return read_into(field, setting.subfolder_type);
                                      case 2:
                                        return read_into(field, setting.create_rule_subfolders);
                                      case 3:
                                        return read_into(field, setting.download_with_metadata);
                                      default:
                                        return read_into(field, setting.initial_login_settings_saved);
                                    }
                                  });
  if (!visit) return std::unexpected(visit.error());
  return setting;  // absent fields keep "", None and false
}

nlohmann::ordered_json to_json(const FolderSetting& setting) {
  nlohmann::ordered_json object;
  object["import_folder"] = setting.import_folder;
  object["subfolder_type"] = subfolder_type_json_text(setting.subfolder_type);
  object["create_rule_subfolders"] = setting.create_rule_subfolders;
  object["download_with_metadata"] = setting.download_with_metadata;
  object["initial_login_settings_saved"] = setting.initial_login_settings_saved;
  return object;
}

// A folder text that is not UTF-8 is written with U+FFFD rather than failing the whole record.
constexpr auto kReplaceInvalid = nlohmann::ordered_json::error_handler_t::replace;

}  // namespace

std::string_view subfolder_type_json_text(SubfolderType type) { return names_of(type).json_text; }

std::string_view subfolder_type_name(SubfolderType type) { return names_of(type).name; }

std::optional<SubfolderType> subfolder_type_from_json_text(std::string_view text) {
  for (const auto& names : kSubfolderTypes) {
    // Compared exactly, case included: "yyyyMMdd" gives YYYYMMDD, while "YYYYMMDD" matches no row.
    if (names.json_text == text) return names.type;
  }
  return std::nullopt;
}

FolderSetting default_folder_setting(const TextResult<std::filesystem::path>& pictures_folder) {
  return FolderSetting{
      .import_folder = pictures_folder ? utf8::encode(utf8::decode_lossy((*pictures_folder / "Transferred").string()))
                                       : std::string(),
      .subfolder_type = SubfolderType::YYYYMMDD,
      .create_rule_subfolders = true,
      .download_with_metadata = true,
      .initial_login_settings_saved = false,
  };
}

TextResult<FolderSetting> folder_setting_from_json(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  return read_folder_setting(*document);
}

// Dumps without line breaks, so line and column in an error refer to this one-line text and not to
// what the sender wrote. The replace handler keeps dump from throwing on strings that are not
// UTF-8.
TextResult<FolderSetting> folder_setting_from_value(const nlohmann::json& value) {
  // A parsed value holds each key once, so the strict reader sees the same members in its text.
  return folder_setting_from_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string folder_setting_to_pretty_json(const FolderSetting& setting) {
  return to_json(setting).dump(2, ' ', false, kReplaceInvalid);
}

std::string folder_setting_to_compact_json(const FolderSetting& setting) {
  return to_json(setting).dump(-1, ' ', false, kReplaceInvalid);
}

std::string folder_setting_debug_text(const FolderSetting& setting) {
  // Doubled braces print as single ones. The rule appears under its name here, not its JSON text:
  // YYYY_MMDD rather than "yyyy_MM".
  return fmt::format(
      "FolderSetting {{ import_folder: {}, subfolder_type: {}, create_rule_subfolders: {}, download_with_metadata: {}, "
      "initial_login_settings_saved: {} }}",
      debug_quoted(setting.import_folder), subfolder_type_name(setting.subfolder_type), setting.create_rule_subfolders,
      setting.download_with_metadata, setting.initial_login_settings_saved);
}

}  // namespace tarvo
