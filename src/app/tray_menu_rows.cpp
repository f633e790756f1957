/*
 * Turns a menu state into the rows of the tray menu. The order and number of rows are the same in
 * every state. Only the account row, the enabling of the download row and the autostart check mark
 * vary.
 */
#include "app/tray_menu_rows.hpp"

#include "usecase/repository/translation_repository.hpp"

namespace tarvo::app {
namespace {

MenuRow item(std::string_view id, std::string text, bool enabled = true) {
  return MenuRow{.kind = MenuRowKind::Item, .id = std::string(id), .text = std::move(text), .enabled = enabled};
}

MenuRow separator() { return MenuRow{.kind = MenuRowKind::Separator, .id = {}, .text = {}}; }

}  // namespace

// Signed in with a download running, the account row is a disabled logout while the download row
// stays enabled. Signed out, it is an enabled login and the download row is disabled.
std::vector<MenuRow> tray_menu_rows(const TrayMenuState& state) {
  // Every text is looked up afresh, so a rebuild shows the current language's texts.
  MenuRow account = state.signed_in ? item(kMenuLogout, translate("MENU_LOGOUT"), !state.download_running)
                                    : item(kMenuLogin, translate("MENU_LOGIN"));
  // The check mark stands for Enabled alone, so an Unknown autostart state looks like Disabled;
  // the row can be clicked either way.
  return {
      item(kMenuDownloadImages, translate("MENU_DOWNLOAD"), state.signed_in),
      separator(),
      item(kMenuShowSettings, translate("MENU_DISP_SETTING")),
      std::move(account),
      separator(),
      item(kMenuShowHelp, translate("MENU_HELP")),
      item(kMenuShowAbout, translate("MENU_ABOUT")),
      MenuRow{.kind = MenuRowKind::CheckItem,
              .id = std::string(kMenuToggleAutostart),
              .text = translate("MENU_LAUNCH_SETTING"),
              .enabled = true,
              .checked = state.autostart == AutostartState::Enabled},
      separator(),
      item(kMenuExitApp, translate("MENU_EXIT")),
  };
}

}  // namespace tarvo::app
