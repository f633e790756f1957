#pragma once
// The tray menu built from the current state, and its rebuild on the tray icon.
#include <vector>

#include "command/app_state.hpp"
#include "command/tray_menu_rows.hpp"
#include "platform/autostart.hpp"
#include "util/app_error.hpp"

namespace tarvo::app {

// Signed in for the menu: the credentials load and hold an identity token (an empty one counts;
// an unreadable file does not). The run flag is read once, now; a failed autostart query is
// Unknown.
command::TrayMenuState read_tray_menu_state(command::AppState& state, const platform::Autostart& autostart);

std::vector<platform::TrayMenuRow> build_tray_menu(command::AppState& state, const platform::Autostart& autostart);

// Builds the menu and puts it on the tray icon; "tray is not built yet" before set-up built it,
// "set_menu failed: ..." when the tray refuses it (the old menu stays).
[[nodiscard]] TextResult<void> refresh_tray_menu(command::AppState& state, const platform::Autostart& autostart,
                                                 const command::TrayIconState& tray);

}  // namespace tarvo::app
