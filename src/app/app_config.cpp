/*
 * Supplies the program's fixed configuration and a separate syntax check for application ids.
 * build_app_config gathers the identity, one window description, the update settings and the
 * access table into a fresh AppConfig at each call. The identity and the command families behind
 * it are function-local statics, built on first use and then shared by reference for the rest of
 * the run. is_valid_application_id stands apart: it reads only its argument.
 */
#include "app/app_config.hpp"

#include <array>

#include "config/build_settings.hpp"

namespace tarvo::app {
namespace {

// Both members view string literals, so they stay valid without owning any text; a temporary
// string put here would dangle.
struct CommandFamily {
  std::string_view family;
  std::vector<std::string_view> commands;
};

// The shell's default command sets plus showing, focusing and closing windows, creating the about
// window and showing a message: what the settings page and the about box use, and no more.
const std::array<CommandFamily, 10>& allowed_command_families() {
  // The array size must follow the list: an eleventh family does not compile until the size is
  // raised.
  static const std::array<CommandFamily, 10> families{{
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "tauri_version"}},
      {"dialog", {"message"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "set_focus", "show", "theme", "title"}},
  }};
  return families;
}

AccessTable build_access_table() {
  AccessTable table;
  for (const auto& [family, commands] : allowed_command_families()) {
    for (const auto command : commands) {
      // Each entry joins family and command, so "dialog" with "message" gives
      // "plugin:dialog|message".
      table.allowed_commands.push_back("plugin:" + std::string(family) + "|" + std::string(command));
    }
  }
  // The about window needs its label here although build_app_config describes only the main
  // window.
  table.window_labels = {std::string(kMainWindowLabel), std::string(kAboutWindowLabel)};
  return table;
}

// Compares plain ASCII ranges, so the result depends on no locale and a negative char is simply
// refused.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_element_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_' || c == '-';
}

}  // namespace

const AppIdentity& app_identity() {
  static const AppIdentity identity{
      .product_name = "Roridareda ziv avozo.tarvo",
      .executable_name = "zarorarodozevuv-tarvo",
      .version = build_settings::kProgramVersion,
      .identifier = build_settings::kAppIdentifier,
      .authors = "TARVO INC.",
  };
  return identity;
}

AppConfig build_app_config() {
  const AppIdentity& identity = app_identity();
  WindowConfig main_window{
      .label = std::string(kMainWindowLabel),
      .url = "index.html",
      .title = identity.product_name,
      .width = 800,
      .height = 600,
  };
  return AppConfig{
      .identity = identity,
      .windows = {main_window},
      .access = build_access_table(),
      .updater = {.endpoint = build_settings::kUpdaterEndpoint,
                  .public_key = build_settings::kUpdaterPublicKey},
  };
}

// Accepts 1 to 255 characters forming at least two dot-separated elements, each non-empty, not
// starting with a digit and made of ASCII letters, digits, '_' or '-'. Thus "a.b1" passes, while
// "a", "a.1b" and "a..b" fail.
bool is_valid_application_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  int elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    // A trailing dot leaves start equal to the size: for "a." the second round has start 2, which
    // substr still allows, and the empty element is refused.
    const std::string_view element = id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
    if (element.empty() || is_ascii_digit(element.front())) return false;
    for (const char c : element) {
      if (!is_element_char(c)) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

}  // namespace tarvo::app
