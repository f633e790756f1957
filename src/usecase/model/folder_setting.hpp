#pragma once
// The user's download settings: where images go, the date sub-folder rule, rule sub-folders and
// the variant with additional information. Stored as folder_settings_info.json; the settings page
// sends and receives the compact JSON form.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo {

// The date levels below the import folder (and below a rule folder).
enum class SubfolderType : std::uint8_t {
  None,              // "None": no date level
  YYYYMMDD,          // "yyyyMMdd": 20240131
  YYYY_MMDD,         // "yyyy_MM": 2024/0131 (the JSON text predates the name)
  YYYY_YYYYMMDD,     // "yyyy_yyyyMMdd": 2024/20240131
  YYYY_MM_YYYYMMDD,  // "yyyy_MM_yyyyMMdd": 2024/01/20240131
};

// The JSON text of a rule, such as "yyyy_MM".
std::string_view subfolder_type_json_text(SubfolderType type);
// The rule whose JSON text is exactly `text`.
std::optional<SubfolderType> subfolder_type_from_json_text(std::string_view text);
// The rule's own name, such as "YYYY_MMDD".
std::string_view subfolder_type_name(SubfolderType type);

struct FolderSetting {
  std::string import_folder;
  SubfolderType subfolder_type = SubfolderType::None;
  bool create_rule_subfolders = false;
  bool download_with_metadata = false;
  bool initial_login_settings_saved = false;  // saved once after a sign-in; periodic runs wait for it

  bool operator==(const FolderSetting&) const = default;
};

// The outcome of checking a folder chosen on the settings page, in the order of their messages.
enum class ImportFolderCheck : std::uint8_t { NotAccess, NotSupport, TooLong, Valid };

// The settings used while no settings file exists: "<Pictures>/Transferred" (empty when the
// Pictures folder is unknown), yyyyMMdd, rule folders and the variant on, not yet saved after a
// sign-in.
FolderSetting default_folder_setting(const TextResult<std::filesystem::path>& pictures_folder);

// Reads the settings file's text strictly. Absent keys take "", None and false; unknown keys are
// skipped; failure texts end with the line and column.
[[nodiscard]] TextResult<FolderSetting> folder_setting_from_json(std::string_view text);
// Reads a parsed JSON value (the settings page's argument) by the same rules.
[[nodiscard]] TextResult<FolderSetting> folder_setting_from_value(const nlohmann::json& value);

// The file form: two blanks of indentation, keys in field order, no final line feed.
std::string folder_setting_to_pretty_json(const FolderSetting& setting);
// The same object without white space, for the settings page.
std::string folder_setting_to_compact_json(const FolderSetting& setting);
// FolderSetting { import_folder: "...", subfolder_type: YYYYMMDD, ... } for diagnostics.
std::string folder_setting_debug_text(const FolderSetting& setting);

}  // namespace tarvo
