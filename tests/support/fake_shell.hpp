#pragma once
// A recording stand-in for the application shell. Work that the real shell hands to its UI thread
// (menu rebuilds, tasks) waits in a queue here until the test plays the UI thread with run_ui();
// the animation is a real thread that only waits for its stop flag, so a test sees how many run.
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/shell_port.hpp"

namespace tarvo::testing {

std::string_view tray_image_name(TrayImage image);

class FakeShell final : public ShellPort {
 public:
  // Injected failures: a text makes the operation fail with it.
  std::optional<std::string> tray_failure, dialog_failure, ui_thread_refusal;

  TextResult<void> update_tray_icon_and_tooltip(TrayImage image, const std::string& tooltip) override;
  void refresh_tray_menu() override;
  TextResult<void> show_message_dialog(const MessageObject& message) override;
  void show_main_window() override { record("show_main_window"); }
  TrayAnimation start_tray_animation() override;
  TextResult<void> run_on_ui_thread(std::function<void()> task) override;
  void restart_application() override { record("restart_application"); }

  // Runs what was handed to the UI thread, in order; returns how many tasks ran.
  std::size_t run_ui();
  std::size_t pending_ui_tasks() const;

  std::vector<std::string> calls() const;
  std::vector<MessageObject> messages() const;
  int animations_started() const { return animations_started_; }
  int animations_running() const { return animations_running_; }

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<MessageObject> messages_;
  std::deque<std::function<void()>> ui_queue_;
  std::atomic<int> animations_started_{0};
  std::atomic<int> animations_running_{0};
};

}  // namespace tarvo::testing
