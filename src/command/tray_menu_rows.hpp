#pragma once
// The rows of the tray menu as a pure function of the state it shows: signed in or not, a download
// run active or not, and autostart on, off or unknown. The menu is a snapshot: it is built anew
// whenever that state changes.
#include <string_view>
#include <vector>

#include "platform/tray_indicator.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::command {

// Each item's id is also the name of the command it runs.
inline constexpr std::string_view kMenuDownloadImages = "download_images";
inline constexpr std::string_view kMenuShowSettings = "show_settings";
inline constexpr std::string_view kMenuLogin = "login";
inline constexpr std::string_view kMenuLogout = "logout";
inline constexpr std::string_view kMenuShowHelp = "show_help";
inline constexpr std::string_view kMenuShowAbout = "show_about";
inline constexpr std::string_view kMenuToggleAutostart = "toggle_autostart";
inline constexpr std::string_view kMenuExitApp = "exit_app";

// What the autostart query answered; Unknown when it failed (the check mark stays off).
enum class AutostartState { Enabled, Disabled, Unknown };

struct TrayMenuState {
  // The stored credentials hold an identity token (an empty one counts).
  bool signed_in = false;
  bool download_running = false;
  AutostartState autostart = AutostartState::Unknown;
};

// The ten rows, top to bottom, with their texts in the language of `translator`.
std::vector<platform::TrayMenuRow> tray_menu_rows(const TrayMenuState& state, const Translator& translator);

}  // namespace tarvo::command
