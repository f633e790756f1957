#pragma once
// Recording stand-ins for the desktop facilities. What the real ones hand to the UI thread is
// queued by FakeAppHost until the test plays the UI thread with run_ui().
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app_host.hpp"
#include "platform/autostart.hpp"
#include "platform/display_language.hpp"
#include "platform/folder_checks.hpp"
#include "platform/folder_picker.hpp"
#include "platform/message_dialogs.hpp"
#include "platform/notifier.hpp"
#include "platform/tray_indicator.hpp"
#include "platform/window_manager.hpp"

namespace tarvo::testing {

class FakeAppHost final : public platform::AppHost {
 public:
  int run(platform::AppHostEvents events) override;
  TextResult<void> post_to_ui(platform::UiTask task) override;
  void quit(int exit_code) override;
  void restart() override { ++restarts; }
  bool is_primary_instance() const override { return true; }

  // Runs the queued UI tasks (and those they queue) in order; how many ran.
  std::size_t run_ui();
  std::optional<int> exit_code() const;

  int restarts = 0;

 private:
  mutable std::mutex mutex_;
  std::deque<platform::UiTask> queue_;
  std::optional<int> exit_code_;
};

// Windows by label with their visibility; every call is recorded as "<operation> <label>".
class FakeWindowManager final : public platform::WindowManager {
 public:
  struct Window {
    platform::WindowSpec spec;
    bool visible = false;
    bool minimized = false;
  };
  std::map<std::string, Window> windows;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::optional<std::string> failure;  // every window operation fails with it
  platform::PageMessageHandler message_handler;
  // Events each window's page listens to, and the page dialogs shown, as "<label> <text>".
  std::map<std::string, std::set<std::string>> listened;
  std::vector<std::string> dialogs;
  // The closing of each shown page dialog, in order; call one to close that dialog.
  std::vector<std::function<void()>> dialog_closers;
  platform::CloseRequestHandler close_handler;
  platform::MinimizeHandler minimize_handler;

  TextResult<void> create(const platform::WindowSpec& spec) override;
  bool exists(const std::string& label) const override { return windows.contains(label); }
  std::vector<std::string> labels() const override;
  TextResult<void> show(const std::string& label) override;
  TextResult<void> hide(const std::string& label) override;
  TextResult<void> focus(const std::string& label) override { return record("focus", label); }
  TextResult<void> minimize(const std::string& label) override;
  TextResult<void> unminimize(const std::string& label) override;
  TextResult<bool> is_visible(const std::string& label) const override;
  TextResult<bool> is_minimized(const std::string& label) const override;
  TextResult<void> set_skip_taskbar(const std::string& label, bool) override { return record("skip_taskbar", label); }
  TextResult<void> request_attention(const std::string& label) override { return record("attention", label); }
  TextResult<void> navigate(const std::string& label, const std::string& url) override;
  TextResult<void> request_close(const std::string& label) override;
  void emit(const std::string& event, const nlohmann::json& payload) override { events.emplace_back(event, payload); }
  TextResult<void> listen(const std::string& label, const std::string& event) override;
  TextResult<void> show_dialog(const std::string& label, const platform::PageDialog& dialog,
                               std::function<void()> closed) override;
  void set_page_message_handler(platform::PageMessageHandler h) override { message_handler = std::move(h); }
  void set_close_request_handler(platform::CloseRequestHandler h) override { close_handler = std::move(h); }
  void set_minimize_handler(platform::MinimizeHandler h) override { minimize_handler = std::move(h); }

 private:
  TextResult<void> record(const std::string& operation, const std::string& label);
};

class FakeMessageDialogs final : public platform::MessageDialogs {
 public:
  bool answer_yes = true;
  std::vector<platform::MessageDialog> shown;
  std::vector<std::string> questions;  // the question texts

  TextResult<void> show_message(platform::MessageDialog dialog) override;
  bool ask_yes_no(const std::string& title, const std::string& text, const std::string& yes_label,
                  const std::string& no_label) override;
  // The user closes every open dialog.
  void close_all();

 private:
  std::mutex mutex_;
};

class FakeNotifier final : public platform::Notifier {
 public:
  std::optional<std::string> failure;
  std::vector<platform::Toast> toasts;

  TextResult<void> show_toast(platform::Toast toast) override;

 private:
  std::mutex mutex_;
};

class FakeAutostart final : public platform::Autostart {
 public:
  bool enabled = false;
  std::optional<std::string> query_failure, enable_failure, disable_failure;
  std::vector<std::string> calls;

  TextResult<bool> is_enabled() const override;
  TextResult<void> enable() override;
  TextResult<void> disable() override;
};

class FakeTrayIndicator final : public platform::TrayIndicator {
 public:
  std::optional<std::string> failure;

  TextResult<void> set_image(platform::TrayImage image) override;
  TextResult<void> set_tooltip(const std::string& text) override;
  TextResult<void> set_menu(std::vector<platform::TrayMenuRow> rows) override;

  std::optional<platform::TrayImage> image() const;
  std::string tooltip() const;
  std::vector<platform::TrayMenuRow> menu() const;
  std::vector<platform::TrayImage> images() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::TrayImage> images_;
  std::string tooltip_;
  std::vector<platform::TrayMenuRow> menu_;
};

class FakeFolderPicker final : public platform::FolderPicker {
 public:
  std::optional<std::filesystem::path> choice;
  std::optional<std::filesystem::path> last_start_folder;  // where the last chooser opened
  void choose_folder(std::optional<std::filesystem::path> start_folder, platform::FolderChoice done) override {
    last_start_folder = std::move(start_folder);
    done(choice);
  }
};

// Every folder is a plain local one.
class PlainFolderChecks final : public platform::FolderChecks {
 public:
  bool is_hidden(const std::filesystem::path&) const override { return false; }
  bool is_non_fixed_drive(const std::filesystem::path&) const override { return false; }
  bool is_system_folder(const std::filesystem::path&) const override { return false; }
};

class FixedDisplayLanguage final : public platform::DisplayLanguage {
 public:
  explicit FixedDisplayLanguage(std::optional<std::string> language) : language_(std::move(language)) {}
  std::optional<std::string> preferred_ui_language() const override { return language_; }

 private:
  std::optional<std::string> language_;
};

}  // namespace tarvo::testing
