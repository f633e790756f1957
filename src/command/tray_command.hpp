#pragma once
// What the tray menu's rows and the tray icon's own action do; the same handlers serve the pages'
// commands of those names. They run on the UI thread; none makes it wait for a download (sign-out
// runs in the background) and none shows a dialog of its own.
#include <functional>
#include <string_view>

#include "command/command_context.hpp"
#include "util/app_error.hpp"

namespace tarvo::command {

// Opens the sign-in page in the browser, then rebuilds the menu.
[[nodiscard]] TextResult<void> login(const CommandContext& context);

// Signs out on the background pool (it waits for the periodic monitor to end); on success clears
// the monitor flags and then, on the UI thread, shows the signed-out tray and rebuilds the menu.
// `done` gets the outcome, on the pool's thread.
void logout(const CommandContext& context, std::function<void(TextResult<void>)> done);

// Ends the program with exit status 0; the exit removes the temporary download folder.
void exit_app(const CommandContext& context);

[[nodiscard]] TextResult<void> show_help(const CommandContext& context);
[[nodiscard]] TextResult<void> show_about(const CommandContext& context);

// Restores, shows and focuses the settings window; it stays out of the taskbar.
void show_settings(const CommandContext& context);

// Starts a manual run on a thread of its own and returns at once; a second run while one is
// active ends at once.
void download_images(const CommandContext& context);

// Switches autostart; the new state, or the facility's error text (nothing changed then).
[[nodiscard]] TextResult<bool> toggle_autostart(const CommandContext& context);

// Minimises the settings window, which the window rule then hides; "window not found" without it.
[[nodiscard]] TextResult<void> minimize_window(const CommandContext& context);

// The tray's own autostart switch: silent; a failed query enables; the menu is rebuilt after.
void toggle_autostart_from_tray(const CommandContext& context);

// A chosen tray menu row, by its id; an unknown id does nothing. Results are only logged.
void handle_tray_menu_event(const CommandContext& context, std::string_view row_id);

// The tray icon's own action: the settings window when signed in, else the sign-in page.
void handle_tray_icon_event(const CommandContext& context);

}  // namespace tarvo::command
