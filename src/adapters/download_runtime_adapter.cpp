/*
 * Turns the download engine's calls into tray changes, menu rebuilds, dialogs and a restart
 * request on the shell. The one shared state is the animation handle, which owns its frame thread:
 * start and stop exchange it under a mutex, and the destructor goes through the same stop. A final
 * tray status belongs after the stop, because a frame thread that still runs would draw over it.
 */
#include "adapters/download_runtime_adapter.hpp"

#include <fmt/format.h>


namespace tarvo {

// Codes without a case of their own count as a failed download: ErrRetry, for example, gives
// DownloadError, which tray_status_look turns into the alert image.
TrayStatus tray_status_for_message(MessageCode code) {
  switch (code) {
    case MessageCode::DownloadComplete:
    case MessageCode::DownloadZero:
      return TrayStatus::Normal;
    case MessageCode::ErrOffline:
      return TrayStatus::Offline;
    case MessageCode::ErrLinkInvalid:
    case MessageCode::ErrUnlink:
    case MessageCode::ErrValidation:
      return TrayStatus::SignedOut;
    case MessageCode::ErrServer:
    case MessageCode::ErrCommunication:
      return TrayStatus::Maintenance;
    case MessageCode::ErrDiskFull:
      return TrayStatus::DiskFull;
    default:
      return TrayStatus::DownloadError;
  }
}

DownloadRuntimeAdapter::DownloadRuntimeAdapter(std::shared_ptr<ShellPort> shell,
                                               std::shared_ptr<CredentialRepository> credentials,
                                               UpdateCheck update_check, Translator translator)
    : shell_(std::move(shell)),
      credentials_(std::move(credentials)),
      update_check_(std::move(update_check)),
      translator_(std::move(translator)) {}

DownloadRuntimeAdapter::~DownloadRuntimeAdapter() { stop_tray_animation(); }

TextResult<bool> DownloadRuntimeAdapter::check_mandatory_update_before_download() { return update_check_(); }

TextResult<void> DownloadRuntimeAdapter::schedule_restart() {
  // The task owns the shell handle: it may run after this adapter is gone.
  auto handed_over = shell_->run_on_ui_thread([shell = shell_] { shell->restart_application(); });
  // Success means only that the restart is queued; the error covers a refused hand-over, not the
  // restart itself.
  if (!handed_over) {
    return std::unexpected(fmt::format("failed to schedule restart on main thread: {}", handed_over.error()));
  }
  return {};
}

void DownloadRuntimeAdapter::on_download_started() { shell_->refresh_tray_menu(); }

void DownloadRuntimeAdapter::on_download_finished() { shell_->refresh_tray_menu(); }

void DownloadRuntimeAdapter::start_tray_animation() {
  const std::lock_guard lock(animation_mutex_);
  // A repeated start keeps the running animation. The lock stays held through the start below, so
  // two callers cannot both create a frame thread.
  if (animation_) return;
  animation_ = shell_->start_tray_animation();
}

void DownloadRuntimeAdapter::stop_tray_animation() {
  std::optional<TrayAnimation> running;
  {
    const std::lock_guard lock(animation_mutex_);
    // The swap leaves the member empty, so of two concurrent stops one gets the handle and joins,
    // and the other returns at once.
    running.swap(animation_);
  }
  // Joined outside the lock; the last frame stays until the run sets its final status.
  if (running) running->stop();
}

void DownloadRuntimeAdapter::update_tooltip_for_status(const std::optional<MessageObject>& message) {
  // A message outranks the sign-in state: ErrOffline shows Offline even when signed in; without a
  // message, the stored sign-in decides between Normal and SignedOut.
  const TrayStatus status = message                      ? tray_status_for_message(message->code)
                            : credentials_->is_logged_in() ? TrayStatus::Normal
                                                           : TrayStatus::SignedOut;
  const TrayStatusLook look = tray_status_look(status);
  // A tray that cannot be updated keeps its last status; the run has nothing better to do.
  (void)shell_->update_tray_icon_and_tooltip(look.image, translator_.translate(look.tooltip_key));
}

TextResult<void> DownloadRuntimeAdapter::show_message(const MessageObject& message) {
  return shell_->show_message_dialog(message);
}

}  // namespace tarvo
