#pragma once
// The program's compiled configuration: identity, the settings window that exists from start-up,
// and the updater's settings (the pages' commands and who may call them are in command/command_dispatcher). Everything
// here is fixed when the program is built; nothing is read from a file at run time.
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::command {

struct AppIdentity {
  std::string product_name;     // shown in titles, the tray and the about box
  std::string executable_name;  // the installed program's file name
  std::string version;          // semantic version "major.minor.patch"
  std::string identifier;       // reverse-domain application id, a valid D-Bus name
  std::string authors;
};

// The settings window, created hidden at start-up and shown only by the program.
struct WindowConfig {
  std::string label;
  std::string url;  // a page of the program's own assets
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = true;
  bool visible = false;
  bool skip_taskbar = true;
  bool decorations = true;
  bool focus = true;
  bool drag_drop_enabled = true;
};

struct UpdaterConfig {
  std::string endpoint;    // https://<service web site>/conf/latest.json
  std::string public_key;  // Base64 minisign public key file; a build setting
};

struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kAboutWindowLabel = "about-dialog";
inline constexpr std::string_view kHelpWindowLabel = "help";

// Built from constants only; no side effects.
AppConfig build_app_config();

// The fixed identity, for the parts that need it without the whole configuration.
const AppIdentity& app_identity();

// Whether `id` can own a name on the session bus as an application id: 1 to 255 bytes, at least
// two dot-separated elements, each non-empty, made of ASCII letters, digits, "_" and "-", and not
// starting with a digit.
bool is_valid_application_id(std::string_view id);

}  // namespace tarvo::command
