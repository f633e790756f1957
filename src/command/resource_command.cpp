/*
 * Hands two desktop jobs to services and signals their end through a callback. The licence page is
 * located and opened in a posted task, whose failures go to the log and a dialog, not to the
 * callback. The folder chooser starts from the folder in the stored settings, and its choice is
 * converted to text for the caller.
 */
#include "command/resource_command.hpp"

#include <system_error>

#include "command/about_usecase.hpp"
#include "usecase/repository/settings_repository.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "util/log.hpp"

namespace tarvo::command {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("command::resource_command"); }

[[nodiscard]] TextResult<void> open_license(const CommandContext& context) {
  // Checked separately so that the log tells a missing folder from a missing file.
  if (!license_folder(context.services.resources_dir)) {
    return std::unexpected(std::string("license path candidates not found"));
  }
  const auto license = license_file(context.services.resources_dir);
  if (!license) return std::unexpected(std::string("file not found"));
  std::error_code error;
  // canonical resolves symbolic links and fails for a path that does not exist; the overload with
  // an error code reports this without throwing.
  const std::filesystem::path resolved = std::filesystem::canonical(*license, error);
  if (error) return std::unexpected(std::string("file not found"));
  return context.services.file_opener->open_path(resolved);
}

}  // namespace

void open_license_file(const CommandContext& context, std::function<void()> done) {
  logger()->info("Open license file triggered from tray menu");
  // The task holds copies of context and done, since it may run after this function has returned.
  // done is not moved into it because it is still needed below when the task is not queued.
  const bool queued = context.services.tasks->post([context, done] {
    if (auto opened = open_license(context); !opened) {
      logger()->error("Failed to open license file: {}", opened.error());
      const MessageObject message{MessageCode::ErrUnexpected, context.state->translator.translate("MSG_ERR_UNEXPECTED"),
                                  MessageKind::Error, MessagePlace::Dialog};
      // Fails only once the UI loop has ended, when nobody would see the dialog.
      (void)context.shell->show_message_dialog(message);
    }
    done();
  });
  if (!queued) done();
}

void show_folder_dialog(const CommandContext& context, std::function<void(std::optional<std::string>)> done) {
  // The chooser opens on the import folder the settings hold (without one it would open on the
  // desktop's recent files).
  std::optional<std::filesystem::path> start_folder;
  // A failed load is not reported: the chooser then opens without a start folder.
  if (auto settings = context.state->stores.settings_repository->load_folder_settings();
      settings && !settings->import_folder.empty()) {
    start_folder = std::filesystem::path(settings->import_folder);
  }
  context.services.folder_picker->choose_folder(
      std::move(start_folder), [done = std::move(done)](std::optional<std::filesystem::path> folder) {
        done(folder ? std::optional<std::string>(folder->string()) : std::nullopt);
      });
}

}  // namespace tarvo::command
