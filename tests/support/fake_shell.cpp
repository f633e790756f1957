#include "support/fake_shell.hpp"

#include <chrono>

namespace tarvo::testing {

std::string_view tray_image_name(TrayImage image) {
  switch (image) {
    case TrayImage::Normal:
      return "normal";
    case TrayImage::Unlinked:
      return "unlinked";
    case TrayImage::Alert:
      return "alert";
    case TrayImage::Downloading1:
      return "downloading-1";
    case TrayImage::Downloading2:
      return "downloading-2";
    case TrayImage::Downloading3:
      return "downloading-3";
    case TrayImage::Downloading4:
      return "downloading-4";
  }
  return "?";
}

TextResult<void> FakeShell::update_tray_icon_and_tooltip(TrayImage image, const std::string& tooltip) {
  record("update_tray_icon_and_tooltip " + std::string(tray_image_name(image)) + " " + tooltip);
  if (tray_failure) return std::unexpected(*tray_failure);
  return {};
}

void FakeShell::refresh_tray_menu() {
  record("refresh_tray_menu");
  const std::lock_guard lock(mutex_);
  ui_queue_.push_back([this] { record("tray menu rebuilt"); });
}

TextResult<void> FakeShell::show_message_dialog(const MessageObject& message) {
  record("show_message_dialog");
  const std::lock_guard lock(mutex_);
  if (dialog_failure) return std::unexpected(*dialog_failure);
  messages_.push_back(message);
  return {};
}

TrayAnimation FakeShell::start_tray_animation() {
  record("start_tray_animation");
  ++animations_started_;
  ++animations_running_;
  auto stop = std::make_shared<StopToken>();
  std::thread frames([this, stop] {
    while (!stop->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --animations_running_;
  });
  return TrayAnimation(std::move(frames), stop);
}

TextResult<void> FakeShell::run_on_ui_thread(std::function<void()> task) {
  record("run_on_ui_thread");
  const std::lock_guard lock(mutex_);
  if (ui_thread_refusal) return std::unexpected(*ui_thread_refusal);
  ui_queue_.push_back(std::move(task));
  return {};
}

std::size_t FakeShell::run_ui() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      if (ui_queue_.empty()) return ran;
      task = std::move(ui_queue_.front());
      ui_queue_.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t FakeShell::pending_ui_tasks() const {
  const std::lock_guard lock(mutex_);
  return ui_queue_.size();
}

std::vector<std::string> FakeShell::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<MessageObject> FakeShell::messages() const {
  const std::lock_guard lock(mutex_);
  return messages_;
}

void FakeShell::record(std::string call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace tarvo::testing
