#include "command/tray_menu_rows.hpp"

#include "usecase/repository/translation_repository.hpp"

namespace tarvo::app {
namespace {

using platform::TrayMenuRow;

TrayMenuRow item(std::string_view id, std::string label, bool enabled = true) {
  return TrayMenuRow{.kind = TrayMenuRow::Kind::Item, .id = std::string(id), .label = std::move(label), .enabled = enabled};
}

}  // namespace

std::vector<TrayMenuRow> tray_menu_rows(const TrayMenuState& state) {
  // Every text is looked up afresh, so a rebuild shows the current language's texts.
  TrayMenuRow account = state.signed_in ? item(kMenuLogout, translate("MENU_LOGOUT"), !state.download_running)
                                    : item(kMenuLogin, translate("MENU_LOGIN"));
  return {
      item(kMenuDownloadImages, translate("MENU_DOWNLOAD"), state.signed_in),
      TrayMenuRow::separator(),
      item(kMenuShowSettings, translate("MENU_DISP_SETTING")),
      std::move(account),
      TrayMenuRow::separator(),
      item(kMenuShowHelp, translate("MENU_HELP")),
      item(kMenuShowAbout, translate("MENU_ABOUT")),
      TrayMenuRow{.kind = TrayMenuRow::Kind::CheckItem,
                  .id = std::string(kMenuToggleAutostart),
                  .label = translate("MENU_LAUNCH_SETTING"),
                  .enabled = true,
                  .checked = state.autostart == AutostartState::Enabled},
      TrayMenuRow::separator(),
      item(kMenuExitApp, translate("MENU_EXIT")),
  };
}

}  // namespace tarvo::app
