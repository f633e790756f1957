#pragma once
// The shell as the sign-in and the download engine see it: tray status and animation, menu
// rebuilds, messages, the settings window, the UI thread and the restart. No operation makes its
// caller wait for the UI thread: window work is handed over to it, tray changes are queued by the
// tray itself, and menu rebuilds run on the background pool.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/shell_port.hpp"
#include "app/message_presenter.hpp"
#include "command/app_state.hpp"
#include "command/shell_services.hpp"

namespace tarvo::app {

// Set at most once; a second set is ignored.
template <typename T>
class OnceValue {
 public:
  void set(T value) {
    const std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
  }
  std::optional<T> get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The title of dialogs and notifications while set-up has not registered the state yet.
inline constexpr std::string_view kFallbackDisplayName = "app";

class Shell final : public ShellPort {
 public:
  // `product_name` titles dialogs and notifications once the state is registered; `translator`
  // gives the tray's texts.
  Shell(command::ShellServices services, std::string product_name, Translator translator);

  // The state, once set-up has built it; menu rebuilds before then do nothing. Held weakly: the
  // state's download engine holds this shell.
  void register_state(const std::shared_ptr<command::AppState>& state) { state_.set(state); }
  std::shared_ptr<command::AppState> state() const {
    return state_.get().value_or(std::weak_ptr<command::AppState>()).lock();
  }
  command::TrayIconState& tray() { return *tray_; }
  const command::ShellServices& services() const { return services_; }
  // The title and the stores that a message shown now is framed with.
  MessageFrame message_frame() const;

  [[nodiscard]] TextResult<void> update_tray_icon_and_tooltip(TrayImage image, const std::string& tooltip) override;
  void refresh_tray_menu() override;
  [[nodiscard]] TextResult<void> show_message_dialog(const MessageObject& message) override;
  void show_main_window() override;
  TrayAnimation start_tray_animation() override;
  [[nodiscard]] TextResult<void> run_on_ui_thread(std::function<void()> task) override;
  void restart_application() override;

 private:
  command::ShellServices services_;
  std::string product_name_;
  Translator translator_;
  // Shared with queued menu rebuilds, which may outlive a call.
  std::shared_ptr<command::TrayIconState> tray_ = std::make_shared<command::TrayIconState>();
  OnceValue<std::weak_ptr<command::AppState>> state_;
};

// The shell's image for the tray's own enumeration of the same seven images.
platform::TrayImage platform_tray_image(TrayImage image);

}  // namespace tarvo::app
