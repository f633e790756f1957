#include "support/fake_platform.hpp"

namespace tarvo::testing {

// ---- FakeAppHost

int FakeAppHost::run(platform::AppHostEvents events) {
  if (events.on_started) events.on_started();
  run_ui();
  if (events.on_exit) events.on_exit();
  return exit_code().value_or(0);
}

TextResult<void> FakeAppHost::post_to_ui(platform::UiTask task) {
  const std::lock_guard lock(mutex_);
  if (exit_code_) return std::unexpected(std::string("the UI loop has ended"));
  queue_.push_back(std::move(task));
  return {};
}

void FakeAppHost::quit(int exit_code) {
  const std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = exit_code;
}

std::size_t FakeAppHost::run_ui() {
  std::size_t ran = 0;
  while (true) {
    platform::UiTask task;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

std::optional<int> FakeAppHost::exit_code() const {
  const std::lock_guard lock(mutex_);
  return exit_code_;
}

// ---- FakeWindowManager

TextResult<void> FakeWindowManager::record(const std::string& operation, const std::string& label) {
  calls.push_back(operation + " " + label);
  if (failure) return std::unexpected(*failure);
  if (!windows.contains(label)) return std::unexpected("no window " + label);
  return {};
}

TextResult<void> FakeWindowManager::create(const platform::WindowSpec& spec) {
  calls.push_back("create " + spec.label);
  if (failure) return std::unexpected(*failure);
  if (windows.contains(spec.label)) return std::unexpected("label taken: " + spec.label);
  windows[spec.label] = Window{.spec = spec, .visible = spec.visible, .minimized = false};
  return {};
}

std::vector<std::string> FakeWindowManager::labels() const {
  std::vector<std::string> result;
  for (const auto& [label, window] : windows) result.push_back(label);
  return result;
}

TextResult<void> FakeWindowManager::show(const std::string& label) {
  auto done = record("show", label);
  if (done) windows[label].visible = true;
  return done;
}

TextResult<void> FakeWindowManager::hide(const std::string& label) {
  auto done = record("hide", label);
  if (done) windows[label].visible = false;
  return done;
}

TextResult<void> FakeWindowManager::minimize(const std::string& label) {
  auto done = record("minimize", label);
  if (!done) return done;
  windows[label].minimized = true;
  if (minimize_handler) minimize_handler(label);
  return done;
}

TextResult<void> FakeWindowManager::unminimize(const std::string& label) {
  auto done = record("unminimize", label);
  if (done) windows[label].minimized = false;
  return done;
}

TextResult<bool> FakeWindowManager::is_visible(const std::string& label) const {
  const auto found = windows.find(label);
  if (found == windows.end()) return std::unexpected("no window " + label);
  return found->second.visible;
}

TextResult<bool> FakeWindowManager::is_minimized(const std::string& label) const {
  const auto found = windows.find(label);
  if (found == windows.end()) return std::unexpected("no window " + label);
  return found->second.minimized;
}

TextResult<void> FakeWindowManager::navigate(const std::string& label, const std::string& url) {
  auto done = record("navigate", label);
  if (done) windows[label].spec.url = url;
  return done;
}

TextResult<void> FakeWindowManager::request_close(const std::string& label) {
  auto done = record("close", label);
  if (!done) return done;
  if (!close_handler || close_handler(label)) windows.erase(label);
  return {};
}

TextResult<void> FakeWindowManager::listen(const std::string& label, const std::string& event) {
  auto done = record("listen", label);
  if (done) listened[label].insert(event);
  return done;
}

TextResult<void> FakeWindowManager::show_dialog(const std::string& label, const platform::PageDialog& dialog,
                                                std::function<void()> closed) {
  auto done = record("dialog", label);
  if (!done) return done;
  dialogs.push_back(label + " " + dialog.text);
  dialog_closers.push_back(std::move(closed));
  return {};
}

// ---- FakeMessageDialogs

TextResult<void> FakeMessageDialogs::show_message(platform::MessageDialog dialog) {
  const std::lock_guard lock(mutex_);
  shown.push_back(std::move(dialog));
  return {};
}

bool FakeMessageDialogs::ask_yes_no(const std::string&, const std::string& text, const std::string&,
                                    const std::string&) {
  const std::lock_guard lock(mutex_);
  questions.push_back(text);
  return answer_yes;
}

void FakeMessageDialogs::close_all() {
  std::vector<platform::MessageDialog> closing;
  {
    const std::lock_guard lock(mutex_);
    closing = shown;
  }
  for (const auto& dialog : closing) {
    if (dialog.on_closed) dialog.on_closed();
  }
}

// ---- FakeNotifier

TextResult<void> FakeNotifier::show_toast(platform::Toast toast) {
  const std::lock_guard lock(mutex_);
  if (failure) return std::unexpected(*failure);
  toasts.push_back(std::move(toast));
  return {};
}

// ---- FakeAutostart

TextResult<bool> FakeAutostart::is_enabled() const {
  if (query_failure) return std::unexpected(*query_failure);
  return enabled;
}

TextResult<void> FakeAutostart::enable() {
  calls.push_back("enable");
  if (enable_failure) return std::unexpected(*enable_failure);
  enabled = true;
  return {};
}

TextResult<void> FakeAutostart::disable() {
  calls.push_back("disable");
  if (disable_failure) return std::unexpected(*disable_failure);
  enabled = false;
  return {};
}

// ---- FakeTrayIndicator

TextResult<void> FakeTrayIndicator::set_image(platform::TrayImage image) {
  const std::lock_guard lock(mutex_);
  if (failure) return std::unexpected(*failure);
  images_.push_back(image);
  return {};
}

TextResult<void> FakeTrayIndicator::set_tooltip(const std::string& text) {
  const std::lock_guard lock(mutex_);
  if (failure) return std::unexpected(*failure);
  tooltip_ = text;
  return {};
}

TextResult<void> FakeTrayIndicator::set_menu(std::vector<platform::TrayMenuRow> rows) {
  const std::lock_guard lock(mutex_);
  if (failure) return std::unexpected(*failure);
  menu_ = std::move(rows);
  return {};
}

std::optional<platform::TrayImage> FakeTrayIndicator::image() const {
  const std::lock_guard lock(mutex_);
  if (images_.empty()) return std::nullopt;
  return images_.back();
}

std::string FakeTrayIndicator::tooltip() const {
  const std::lock_guard lock(mutex_);
  return tooltip_;
}

std::vector<platform::TrayMenuRow> FakeTrayIndicator::menu() const {
  const std::lock_guard lock(mutex_);
  return menu_;
}

std::vector<platform::TrayImage> FakeTrayIndicator::images() const {
  const std::lock_guard lock(mutex_);
  return images_;
}

}  // namespace tarvo::testing
