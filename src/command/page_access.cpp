#include "command/page_access.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tarvo {
namespace {

// The shell commands granted to the program's pages: the shell's default sets of the app, event,
// image, menu, path, resources, tray, webview and window families, plus showing, focusing and
// closing a window, creating a web-view window and the message dialog. Sorted for the search.
constexpr std::array<std::string_view, 93> kGrantedShellCommands = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|version", "plugin:dialog|message",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size", "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get",
    "plugin:menu|insert", "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items",
    "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text", "plugin:path|basename",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute", "plugin:path|join",
    "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory", "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible", "plugin:webview|create_webview_window", "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|set_focus",
    "plugin:window|show", "plugin:window|theme", "plugin:window|title",
};
static_assert(std::ranges::is_sorted(kGrantedShellCommands));

// The windows whose pages may call commands at all. The help window is not one of them.
constexpr std::array<std::string_view, 2> kCommandWindows = {"about-dialog", "main"};

constexpr std::string_view kShellCommandPrefix = "plugin:";

}  // namespace

bool is_command_window(std::string_view window_label) {
  return std::ranges::find(kCommandWindows, window_label) != kCommandWindows.end();
}

TextResult<void> check_page_command_access(const PageCaller& caller, std::string_view command) {
  const bool granted_window = is_command_window(caller.window_label);
  // The program's own commands are open to exactly the pages that hold a shell grant; a shell
  // command must be granted besides.
  const bool granted_command = !command.starts_with(kShellCommandPrefix) ||
                               std::ranges::binary_search(kGrantedShellCommands, command);
  if (caller.own_page && granted_window && granted_command) return {};
  return std::unexpected(fmt::format("Command {} not allowed by ACL", command));
}

}  // namespace tarvo
