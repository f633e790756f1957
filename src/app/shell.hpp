#pragma once
// The shell as the sign-in and the download engine see it: tray status and animation, menu
// rebuilds, messages, the settings window, the UI thread and the restart. No operation makes its
// caller wait for the UI thread: window work is handed over to it, tray changes are queued by the
// tray itself, and menu rebuilds run on the background pool.
#include <memory>

#include "adapters/shell_port.hpp"
#include "app/shell_globals.hpp"
#include "command/app_state.hpp"
#include "command/shell_services.hpp"

namespace tarvo::app {

class Shell final : public ShellPort {
 public:
  Shell(ShellServices services, ShellGlobals& globals);

  // The state, once set-up has built it; menu rebuilds before then do nothing. Held weakly: the
  // state's download engine holds this shell.
  void register_state(const std::shared_ptr<AppState>& state) { state_.set(state); }
  std::shared_ptr<AppState> state() const { return state_.get().value_or(std::weak_ptr<AppState>()).lock(); }
  TrayIconState& tray() { return *tray_; }
  const ShellServices& services() const { return services_; }
  ShellGlobals& globals() { return globals_; }

  [[nodiscard]] TextResult<void> update_tray_icon_and_tooltip(TrayImage image, const std::string& tooltip) override;
  void refresh_tray_menu() override;
  [[nodiscard]] TextResult<void> show_message_dialog(const MessageObject& message) override;
  void show_main_window() override;
  TrayAnimation start_tray_animation() override;
  [[nodiscard]] TextResult<void> run_on_ui_thread(std::function<void()> task) override;
  void restart_application() override;

 private:
  ShellServices services_;
  ShellGlobals& globals_;
  // Shared with queued menu rebuilds, which may outlive a call.
  std::shared_ptr<TrayIconState> tray_ = std::make_shared<TrayIconState>();
  OnceValue<std::weak_ptr<AppState>> state_;
};

// The shell's image for the tray's own enumeration of the same seven images.
platform::TrayImage platform_tray_image(TrayImage image);

}  // namespace tarvo::app
