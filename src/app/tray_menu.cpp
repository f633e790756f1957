/*
 * Reads the sign-in, download and autostart state, turns it into menu rows and puts these on the
 * tray icon. refresh_tray_menu calls build_tray_menu, which calls read_tray_menu_state, so each
 * rebuild starts from fresh values. Nothing is cached between rebuilds.
 */
#include "app/tray_menu.hpp"

namespace tarvo::app {

command::TrayMenuState read_tray_menu_state(command::AppState& state, const platform::Autostart& autostart) {
  const auto credentials = state.stores.credential_repository->load_credential_info();
  const auto autostart_enabled = autostart.is_enabled();
  return command::TrayMenuState{
      .signed_in = credentials.has_value() && credentials->id_token.has_value(),
      .download_running = state.download_usecase->is_running(),
      .autostart = !autostart_enabled ? command::AutostartState::Unknown
                   : *autostart_enabled ? command::AutostartState::Enabled
                                        : command::AutostartState::Disabled,
  };
}

std::vector<platform::TrayMenuRow> build_tray_menu(command::AppState& state, const platform::Autostart& autostart) {
  return command::tray_menu_rows(read_tray_menu_state(state, autostart), state.translator);
}

TextResult<void> refresh_tray_menu(command::AppState& state, const platform::Autostart& autostart,
                                   const command::TrayIconState& tray) {
  auto rows = build_tray_menu(state, autostart);
  // The rows are built before the tray is looked up, so the state is read even when there is no
  // tray yet.
  const auto indicator = tray.get();
  if (!indicator) return std::unexpected("tray is not built yet");
  if (auto set = indicator->set_menu(std::move(rows)); !set) return std::unexpected("set_menu failed: " + set.error());
  return {};
}

}  // namespace tarvo::app
