#pragma once
// What the sign-in and the download engine need of the application shell: the tray with its
// statuses and animation, the message dialog, the settings window, the UI thread and the restart,
// and the shared flags that decide when the periodic monitor starts. The shell implements
// ShellPort and owns one AppStateFlags for the whole run.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/tray_indicator.hpp"
#include "usecase/download_control.hpp"
#include "usecase/model/message_object.hpp"
#include "util/app_error.hpp"
#include "util/clock.hpp"

namespace tarvo {

using platform::TrayImage;

// The tray's whole vocabulary of statuses; each is one image with one tooltip key.
enum class TrayStatus : std::uint8_t { Normal, SignedOut, Downloading, Maintenance, Offline, DiskFull, DownloadError };

struct TrayStatusLook {
  TrayImage image;
  std::string_view tooltip_key;  // a TOOL_TIP_STATUS_* key; the tooltip is its translation at each change

  bool operator==(const TrayStatusLook&) const = default;
};

// The image and tooltip key of a status (Downloading: its first frame).
TrayStatusLook tray_status_look(TrayStatus status);

// The downloading frame for an animation step: 2, 3 and 4 select frames 2 to 4, any other value
// (1 included) frame 1.
TrayImage downloading_frame(std::uint8_t frame);

// A running tray animation: the frame thread and its stop signal, which also ends the wait between
// two frames. stop() asks the thread to end and waits until it has ended; the last frame stays on
// the tray. Stopping an empty or already stopped handle does nothing; destroying a running one
// stops it.
class TrayAnimation {
 public:
  TrayAnimation() = default;
  TrayAnimation(std::thread thread, std::shared_ptr<StopToken> stop_flag)
      : thread_(std::move(thread)), stop_flag_(std::move(stop_flag)) {}
  TrayAnimation(TrayAnimation&&) noexcept = default;
  TrayAnimation& operator=(TrayAnimation&& other) noexcept;
  TrayAnimation(const TrayAnimation&) = delete;
  TrayAnimation& operator=(const TrayAnimation&) = delete;
  ~TrayAnimation() { stop(); }

  void stop();

 private:
  std::thread thread_;
  std::shared_ptr<StopToken> stop_flag_;
};

// Every operation may be called from any thread and none makes its caller wait for the UI thread:
// the UI thread itself may be waiting for a worker (logout joins the periodic monitor there), so a
// worker that waited for it would deadlock. Work that must run on the UI thread is handed over.
class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Sets the tray image and then the tooltip; an error text when the tray cannot be reached.
  [[nodiscard]] virtual TextResult<void> update_tray_icon_and_tooltip(TrayImage image, const std::string& tooltip) = 0;
  // Rebuilds the tray menu for the current sign-in and download state in the background; returns
  // at once and logs any failure.
  virtual void refresh_tray_menu() = 0;
  // Shows the message as a dialog or a notification after its place; returns once it is handed
  // over, without waiting for the user. An error text when it could not be handed over.
  [[nodiscard]] virtual TextResult<void> show_message_dialog(const MessageObject& message) = 0;
  // Brings the settings window forward: shows it, restores it, focuses it and asks for the user's
  // attention. Each step may fail; failures are ignored.
  virtual void show_main_window() = 0;
  // Shows the first downloading frame with the downloading tooltip and starts the frame thread
  // (a new frame every 0.8 s); the handle stops it.
  virtual TrayAnimation start_tray_animation() = 0;
  // Queues the task to run on the UI thread and returns at once; an error text when the event loop
  // refuses it (it is shutting down).
  [[nodiscard]] virtual TextResult<void> run_on_ui_thread(std::function<void()> task) = 0;
  // Ends the event loop; once the run has ended, the process is replaced by a fresh start with
  // this start's arguments but its sign-in links. Called on the UI thread only.
  virtual void restart_application() = 0;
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
