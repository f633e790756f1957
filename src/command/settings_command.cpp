/*
 * Reads the stored folder settings for the settings page and stores what the page sends back.
 * Repository errors become display text that is both logged and returned. A save works out the
 * first-save mark, checks the folder, writes, and only then changes the shared flags, so a return
 * at an earlier step leaves them as they were.
 */
#include "command/settings_command.hpp"

#include "usecase/repository/settings_repository.hpp"
#include "util/log.hpp"

namespace tarvo::command {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("command::settings_command"); }

}  // namespace

std::optional<std::string_view> folder_check_message_key(ImportFolderCheck check) {
  switch (check) {
    case ImportFolderCheck::NotAccess: return "MSG_TRANS_FOLDER_NOT_ACCESS";
    case ImportFolderCheck::NotSupport: return "MSG_TRANS_FOLDER_NOT_SUPPORT";
    case ImportFolderCheck::TooLong: return "MSG_TRANS_FOLDER_TOO_LONG";
    case ImportFolderCheck::Valid: return std::nullopt;
  }
  return std::nullopt;
}

TextResult<FolderSetting> load_settings(const CommandContext& context) {
  logger()->info("Loading settings start");
  auto loaded = context.state->stores.settings_repository->load_folder_settings();
  if (!loaded) {
    const std::string text = loaded.error().display();
    logger()->error("Failed to load settings: {}", text);
    return std::unexpected(text);
  }
  logger()->info("Loading settings end");
  return std::move(*loaded);
}

TextResult<void> save_settings(const CommandContext& context, FolderSetting settings) {
  logger()->info("Saving settings start: {}", folder_setting_debug_text(settings));
  AppState& state = *context.state;
  AppStateFlags& flags = *state.flags;

  // Read without clearing it, because a refused folder or a failed write must leave the flag set
  // for the next attempt.
  const bool awaiting = flags.awaiting_initial_settings.load();
  const auto stored = state.stores.settings_repository->load_folder_settings();
  // A failed load counts as not yet saved: with awaiting false and no readable settings the mark
  // is false, whatever the page sent.
  settings.initial_login_settings_saved = awaiting || (stored && stored->initial_login_settings_saved);

  if (const auto key = folder_check_message_key(validate_import_folder(settings, *context.services.folder_checks))) {
    return std::unexpected(state.folder_check_translator.translate(*key));
  }
  if (auto saved = state.stores.settings_repository->save_folder_settings(settings); !saved) {
    const std::string text = saved.error().display();
    logger()->error("Failed to save settings: {}", text);
    return std::unexpected(text);
  }
  logger()->info("Saving settings end");
  // The sign-in test comes first so that a signed-out save leaves the flag set. The exchange gives
  // true to one caller only, so two saves cannot both start the monitor.
  if (state.stores.credential_repository->is_logged_in() && flags.awaiting_initial_settings.exchange(false)) {
    flags.monitor_start_pending.exchange(true);
    kick_monitoring_after_tray_init(flags, *state.download_usecase);
  }
  return {};
}

}  // namespace tarvo::command
