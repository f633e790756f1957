/*
 * Decides what a click on a notification opens, and opens it. The two kinds of target are computed
 * at different times: the download folder is read from the settings while the notification is
 * being built, the sign-in address only when the returned function is called. open_path_or_url
 * then chooses the browser or the file opener by the text's prefix, and logs failures instead of
 * returning them.
 */
#include "app/notification_target.hpp"

#include <filesystem>
#include <system_error>

#include "util/log.hpp"
#include "util/utf8.hpp"

namespace tarvo::app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("util::notification"); }

std::optional<std::string> import_folder_target(SettingsRepository& settings) {
  const auto loaded = settings.load_folder_settings();
  if (!loaded) return std::nullopt;
  // This view does not own its characters, so the result is copied into a string before loaded is
  // destroyed.
  const std::string_view folder = utf8::trim_white_space(loaded->import_folder);
  if (folder.empty()) return std::nullopt;
  return std::string(folder);
}

}  // namespace

NotificationTarget notification_target_for(MessageCode code, const NotificationStores& stores) {
  if (code == MessageCode::DownloadComplete) {
    if (!stores.settings_repository) return {};
    auto folder = import_folder_target(*stores.settings_repository);
    if (!folder) return {};
    return [folder = std::move(*folder)] { return std::optional<std::string>(folder); };
  }
  if (code == MessageCode::ErrUnlink) {
    if (!stores.credential_repository) return {};
    // The captured pointer keeps the repository alive for as long as the notification can be
    // clicked. Each call asks for a new nonce.
    return [credentials = stores.credential_repository]() -> std::optional<std::string> {
      auto url = credentials->build_login_url(credentials->generate_nonce());
      if (!url) {
        logger()->warn("failed to build the sign-in address for a notification: {}", url.error());
        return std::nullopt;
      }
      return std::move(*url);
    };
  }
  return {};
}

void open_path_or_url(std::string_view target, platform::BrowserOpener& browser, platform::FileOpener& files) {
  const std::string trimmed(utf8::trim_white_space(target));
  if (trimmed.empty()) return;
  logger()->debug("opening notification target: {}", trimmed);
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    if (auto opened = browser.open_url(trimmed); !opened) {
      logger()->warn("cannot open the web address: {}", opened.error());
    }
    return;
  }
  const std::filesystem::path path(trimmed);
  // With an error code the folder test returns false instead of throwing, so a path that cannot be
  // examined ends in the same warning as a missing one.
  std::error_code error;
  if (!path.is_absolute() || !std::filesystem::is_directory(path, error)) {
    logger()->warn("notification target is neither a web address nor an existing folder");
    return;
  }
  if (auto opened = files.open_path(path); !opened) logger()->warn("cannot open the folder: {}", opened.error());
}

}  // namespace tarvo::app
