#pragma once
// What the sign-in needs of the application shell: the tray, the message dialog, the settings
// window, and the shared flags that decide when the periodic monitor starts. The shell implements
// ShellPort and owns one AppStateFlags for the whole run.
#include <atomic>
#include <string>

#include "usecase/download_control.hpp"
#include "usecase/model/message_object.hpp"
#include "util/app_error.hpp"

namespace tarvo {

// The tray images: signed in and idle, signed out, any failure, and the four downloading frames.
enum class TrayImage : std::uint8_t { Normal, Unlinked, Alert, Downloading1, Downloading2, Downloading3, Downloading4 };

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Sets the tray image and tooltip; an error text when the tray cannot be reached.
  virtual TextResult<void> update_tray_icon_and_tooltip(TrayImage image, const std::string& tooltip) = 0;
  // Rebuilds the tray menu for the current sign-in state in the background; returns at once and
  // drops any failure.
  virtual void refresh_tray_menu() = 0;
  // Shows the message as a dialog or a notification after its place, without waiting for the user.
  virtual TextResult<void> show_message_dialog(const MessageObject& message) = 0;
  // Brings the settings window forward: shows it, restores it, focuses it and asks for the user's
  // attention. Each step may fail; failures are ignored.
  virtual void show_main_window() = 0;
};

struct AppStateFlags {
  // Signed in, but the first save of the settings after the sign-in is still due: monitoring waits.
  std::atomic<bool> awaiting_initial_settings{false};
  // Start the periodic monitor as soon as the tray exists.
  std::atomic<bool> monitor_start_pending{false};
  // The tray icon exists.
  std::atomic<bool> tray_initialized{false};
  // Lets a close request of a window through instead of hiding it; nothing sets it, so closing
  // always hides.
  std::atomic<bool> allow_main_window_close{false};
};

// Carries out a pending monitor start once the tray exists: clears the stop flag, starts the
// monitor and asks it for a run at once. Of concurrent callers at most one acts on one request.
void kick_monitoring_after_tray_init(AppStateFlags& flags, DownloadControl& download);

}  // namespace tarvo
