/*
 * Builds the key-to-text table for a locale and looks texts up in it. load_translations tries
 * index.json in the locale's folder and passes it through parse_translations; when the folder, the
 * file or its content is unusable, it logs a warning and parses the compiled-in table by the same
 * route. Failures travel as error text up to load_translations, which answers them with that
 * table; only a compiled-in table that does not parse aborts the program. Lookups go from
 * Translator through a repository to the map.
 */
#include "usecase/repository/translation_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "util/log.hpp"
#include "util/strict_json.hpp"
#include "util/utf8.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackLocale = "en-GB";
constexpr std::string_view kEmbeddedSource = "embedded en-GB";

// The en-GB texts, kept byte for byte like resources/i18n/en-GB/index.json.
constexpr std::string_view kEmbeddedEnGb = R"json({
  "DLG_ABOUT_TITLE": "About Roridareda ziv avozo.tarvo",
  "DLG_ABOUT_VERSION": "Version",
  "DLG_ABOUT_COPYRIGHT": "Copyright (C) TARVO INC. All rights reserved.",
  "DLG_ABOUT_LICENSES": "Third-Party Licenses",
  "DLG_COMMON_BUTTON_CANCEL": "Cancel",
  "DLG_COMMON_BUTTON_OK_MAC": "OK",
  "DLG_COMMON_BUTTON_OK_WIN": "OK",
  "DLG_COMMON_BUTTON_SELECT": "Browse...",
  "DLG_COMMON_BUTTON_SELECT_MAC": "Browse...",
  "DLG_SETTING_SAVE_FOLDER_TITLE": "Import Folder",
  "DLG_SETTING_SAVE_SUB_FOLDER": "Create Subfolder",
  "DLG_SETTING_SAVE_SUB_FOLDER_NONE": "Off",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_MM": "Year Shot\\Month Shot",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_MM_MAC": "Year Shot/Month Shot",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_MM_YYYYMMDD": "Year Shot\\Month Shot\\Date Shot",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_MM_YYYYMMDD_MAC": "Year Shot/Month Shot/Date Shot",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_YYYYMMDD": "Year Shot\\Date Shot",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYY_YYYYMMDD_MAC": "Year Shot/Date Shot",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYYMMDD": "Date Shot",
  "DLG_SETTING_SAVE_SUB_FOLDER_YYYYMMDD_MAC": "Date Shot",
  "MENU_ABOUT": "About Roridareda ziv avozo.tarvo",
  "MENU_LINK": "User authentication",
  "MENU_DISP_SETTING": "Set import folder...",
  "MENU_DOWNLOAD": "Check latest images now",
  "MENU_EXIT": "Exit",
  "MENU_EXIT_MAC": "Quit",
  "MENU_HELP": "Help",
  "MENU_LAUNCH_SETTING": "Open on OS login",
  "MSG_DOWNLOAD_COMPLETE": "Received images. To display the import folder, click here.",
  "MSG_DOWNLOAD_ZERO": "No new images found.",
  "MSG_ERR_CERTIFICATE": "A certificate for connecting to the server is invalid.",
  "MSG_ERR_COMMUNICATION": "A communication error occurred.",
  "MSG_ERR_DISK_FULL": "Insufficient free space on the disk. Allocate free space and then retry checking new images.",
  "MSG_ERR_OFFLINE": "Cannot recognize network connection. Check your networking environment and then retry checking latest images.",
  "MSG_ERR_UNLINK": "Please log in.",
  "MSG_ERR_RETRY": "Please wait a little while and try again.",
  "MSG_ERR_SERVER": "Failed to connect to the server.",
  "MSG_ERR_DOWNLOAD": "Failed to import images.",
  "MSG_ERR_UNEXPECTED": "An unexpected error occurred.",
  "MSG_ERR_LINK_INVALID": "Failed to connect to the server. Please log in.",
  "MSG_INITIAL_ACCESS_COMPLETE": "Ready to receive images. Send images from the camera.",
  "MSG_TRANS_FOLDER_NOT_ACCESS": "The selected folder cannot be set, as it is not accessible.",
  "MSG_TRANS_FOLDER_NOT_SUPPORT": "A network folder, removable disk or folder used by the system cannot be specified as the save folder.",
  "MSG_TRANS_FOLDER_TOO_LONG": "The folder name is too long.",
  "MSG_ERR_VALIDATION": "Authentication failed. Please log in again.",
  "MSG_ERR_SETTINGS_LOAD": "Failed to import configuration file.\r\n\r\nThe file may be corrupted. Deleting it and restarting the application.\r\nAfter the application restarts, set the import folder again.",
  "MSG_CANCEL_RESTART": "Deletion of configuration file cancelled.\r\n\r\nEdit or delete the configuration file, and then start the application again.\r\n\r\nPath:",
  "MSG_ERR_RESTART": "Could not delete configuration file.\r\n\r\nEdit or delete the configuration file, and then start the application again.\r\n\r\nPath:",
  "MSG_ERR_HELP_NOT_FOUND": "Cannot find help files.",
  "MSG_FIRST_LAUNCH": "Configuring to open automatically when you log in to the OS.",
  "MSG_RUNNING_ELSEWHERE": "The application is already running in another session.",
  "TOOL_TIP_STATUS_DISK_FULL": "Insufficient disk space on the computer.",
  "TOOL_TIP_STATUS_DOWNLOADING": "Receiving new images...",
  "TOOL_TIP_STATUS_ERR_DOWNLOAD": "Failed to import images.",
  "TOOL_TIP_STATUS_MAINTENANCE": "Failed to connect to the server.",
  "TOOL_TIP_STATUS_NORMAL": "Standby for reception...",
  "TOOL_TIP_STATUS_OFFLINE": "Cannot recognize network connection.",
  "TOOL_TIP_STATUS_UNLINK": "Please log in.",
  "MENU_LOGIN": "Log in",
  "MENU_LOGOUT": "Log out",
  "DLG_SETTING_CREATE_SUBFOLDER": "Create subfolders with the sorting rule names",
  "DLG_SETTING_DOWNLOAD_METADATA": "Download images with additional information including sorting rule name, etc. added",
  "DLG_SETTING_SORTING_RULE_NAME": "Sorting rule name"
})json";

std::shared_ptr<spdlog::logger> logger() { return log::get("usecase::repository::translation_repository"); }

// Being noreturn, it lets the caller use the parsed table right after its failure check.
[[noreturn]] void stop_program(std::string_view reason) {
  logger()->critical("{}", reason);
  std::abort();
}

// A locale names a folder; anything beyond letters, digits and "-" could lead the path elsewhere.
bool is_plain_locale_name(std::string_view locale) {
  // Plain ranges are compared instead of calling isalnum, whose answer depends on the C locale.
  // "en-GB" passes; "en_GB", "../x" and an empty name fail. An empty one would otherwise lead to
  // an index.json directly under i18n.
  return !locale.empty() && std::ranges::all_of(locale, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Gives the file's bytes unchanged, or nothing when it cannot be opened or is not valid UTF-8; the
// caller reports these cases with the same message.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad() || !utf8::is_valid(text)) return std::nullopt;
  return text;
}

// The name is checked before it touches the path, since joining an absolute name such as "/x"
// would replace i18n_dir altogether.
[[nodiscard]] TextResult<TranslationMap> load_translation_file(std::string_view locale, const fs::path& i18n_dir) {
  if (!is_plain_locale_name(locale)) return std::unexpected(fmt::format("Invalid locale name: {}", locale));
  const fs::path path = i18n_dir / locale / "index.json";
  auto text = read_utf8_file(path);
  if (!text)
    return std::unexpected(fmt::format("No translation file found for: {} (tried: {})", locale, path.string()));
  // The path is passed as the source so that a parse error names the file it came from.
  return parse_translations(locale, *text, path.string());
}

TranslationMap embedded_translations() {
  // The raw literal leaves the JSON escapes to the parser, so a folder separator written there as
  // two backslashes ends up as one in the table.
  auto translations = parse_translations(kFallbackLocale, kEmbeddedEnGb, kEmbeddedSource);
  // This table is the last resort, so there is nothing left to fall back to if it does not parse.
  if (!translations) stop_program("Embedded en-GB translations must be valid JSON");
  return std::move(*translations);
}

}  // namespace

TextResult<std::string> MapTranslationRepository::get(std::string_view key) const {
  // The map's default hash takes std::string keys only, hence the temporary copy of the view.
  const auto found = translations_.find(std::string(key));
  if (found == translations_.end()) return std::unexpected(fmt::format("Translation not found for key: {}", key));
  return found->second;
}

std::string_view embedded_en_gb_translations() { return kEmbeddedEnGb; }

TextResult<TranslationMap> parse_translations(std::string_view locale, std::string_view text, std::string_view source) {
  // Adds the locale and the source to whatever the reader reports, so the failures of this
  // function share one form.
  auto fail = [&](std::string_view error) {
    return std::unexpected(
        fmt::format("Invalid translation JSON for: {} (source: {}, error: {})", locale, source, error));
  };
  const auto document = json::parse(text);
  if (!document) return fail(document.error());
  // A document such as ["a"] is valid JSON but has no keys, so it is refused before its members
  // are read.
  if (document->type != json::Type::Object) return fail(json::invalid_type(*document, "a map"));
  TranslationMap translations;
  translations.reserve(document->members.size());
  for (const json::Member& member : document->members) {
    auto value = json::read_string(member.value);
    // One bad value rejects the whole table: {"A": "x", "B": 1} gives an error and not a table
    // with A alone. For a locale file this ends in the compiled-in table.
    if (!value) return fail(value.error());
    translations.insert_or_assign(member.key, std::move(*value));  // a repeated key keeps its last value
  }
  return translations;
}

TranslationMap load_translations(std::string_view locale, const std::optional<fs::path>& resources_dir) {
  // Trimmed first, because the name check refuses blanks: " ja-JP " would otherwise fall back even
  // if its folder exists.
  locale = utf8::trim_white_space(locale);
  std::error_code error;
  // The overload with an error code reports a missing or unreadable folder as false instead of
  // throwing; an absent resources_dir is tested first because it is dereferenced next.
  if (!resources_dir || !fs::is_directory(*resources_dir / "i18n", error)) {
    logger()->warn("Failed to resolve translation directory for {}. Falling back to embedded {}.", locale,
                   kFallbackLocale);
    return embedded_translations();
  }
  auto translations = load_translation_file(locale, *resources_dir / "i18n");
  if (translations) return std::move(*translations);
  logger()->warn("Failed to load translation file for {}. Falling back to embedded {}. {}", locale, kFallbackLocale,
                 translations.error());
  return embedded_translations();
}

std::string Translator::translate(std::string_view key) const {
  // Without a table each text is its own key, so a caller still gets something to show.
  if (!table_) return std::string(key);
  auto text = table_->get(key);
  // With the compiled-in table, MENU_EXIT_MAC gives "Quit", while a key it lacks comes back
  // unchanged; the lookup error is dropped.
  return text ? std::move(*text) : std::string(key);
}

}  // namespace tarvo
