/*
 * Turns a snapshot of the tray's state into menu rows: sign-in picks the account row and enables
 * the download row, and the autostart state sets the check mark.
 */
#include "command/tray_menu_rows.hpp"

namespace tarvo::command {
namespace {

using platform::TrayMenuRow;

TrayMenuRow item(std::string_view id, std::string label, bool enabled = true) {
  return TrayMenuRow{.kind = TrayMenuRow::Kind::Item, .id = std::string(id), .label = std::move(label), .enabled = enabled};
}

}  // namespace

std::vector<TrayMenuRow> tray_menu_rows(const TrayMenuState& state, const Translator& translator) {
  // Sign-in and sign-out share one slot, so the row count stays the same in both states. Signed in
  // with a download running gives a disabled sign-out row; the sign-in row ignores
  // download_running.
  TrayMenuRow account = state.signed_in
                            ? item(kMenuLogout, translator.translate("MENU_LOGOUT"), !state.download_running)
                            : item(kMenuLogin, translator.translate("MENU_LOGIN"));
  // The download row follows sign-in alone, so it stays enabled during a run.
  return {
      item(kMenuDownloadImages, translator.translate("MENU_DOWNLOAD"), state.signed_in),
      TrayMenuRow::separator(),
      item(kMenuShowSettings, translator.translate("MENU_DISP_SETTING")),
      std::move(account),
      TrayMenuRow::separator(),
      item(kMenuShowHelp, translator.translate("MENU_HELP")),
      item(kMenuShowAbout, translator.translate("MENU_ABOUT")),
      TrayMenuRow{.kind = TrayMenuRow::Kind::CheckItem,
                  .id = std::string(kMenuToggleAutostart),
                  .label = translator.translate("MENU_LAUNCH_SETTING"),
                  .enabled = true,
                  .checked = state.autostart == AutostartState::Enabled},
      TrayMenuRow::separator(),
      item(kMenuExitApp, translator.translate("MENU_EXIT")),
  };
}

}  // namespace tarvo::command
