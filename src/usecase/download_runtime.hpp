#pragma once
// Everything outside the download engine that a run reaches: the mandatory update check, the
// restart after an update, the tray menu, animation and tooltip, and the message to the user.
// The runtime adapter over the shell implements it. No operation makes the calling worker wait for
// the UI thread (but stop_tray_animation, which waits for the animation thread to end): logout
// joins the monitor on the UI thread, so a worker waiting for that thread would deadlock.
#include <optional>

#include "usecase/model/message_object.hpp"
#include "util/app_error.hpp"

namespace tarvo {

class DownloadRuntime {
 public:
  virtual ~DownloadRuntime() = default;

  // Returns once the update check has ended: true when an update was installed and the program
  // has to restart, false when nothing was installed, an error text when the check failed.
  [[nodiscard]] virtual TextResult<bool> check_mandatory_update_before_download() = 0;
  // Hands the restart of the program to the UI thread and returns at once; an error text when the
  // hand-over failed.
  [[nodiscard]] virtual TextResult<void> schedule_restart() = 0;
  // Each has the tray menu rebuilt in the background and returns at once; the rebuild reads
  // is_running when it runs.
  virtual void on_download_started() = 0;
  virtual void on_download_finished() = 0;
  // Starts the tray's downloading animation; nothing when one runs.
  virtual void start_tray_animation() = 0;
  // Stops the animation and waits until it has stopped; nothing when none runs.
  virtual void stop_tray_animation() = 0;
  // Sets the tray icon and tooltip from the message's code, or from the sign-in state when there
  // is no message.
  virtual void update_tooltip_for_status(const std::optional<MessageObject>& message) = 0;
  // Shows the message as a dialog or a notification after its place, without waiting for the user.
  [[nodiscard]] virtual TextResult<void> show_message(const MessageObject& message) = 0;
};

}  // namespace tarvo
