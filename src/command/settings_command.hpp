#pragma once
// The settings page's two commands: the stored settings, and saving the page's settings after the
// folder check. The first save after a sign-in starts the periodic monitor.
#include "command/command_context.hpp"
#include "usecase/model/folder_setting.hpp"
#include "util/app_error.hpp"

namespace tarvo::command {

// The stored settings (the defaults while there is no file), or the error's display text.
[[nodiscard]] TextResult<FolderSetting> load_settings(const CommandContext& context);

// Checks the import folder and saves the settings. A folder that fails the check is refused with
// the check's message in the display language as reported (not the mapped one), and nothing is
// saved. Whether the first save after the sign-in has happened is decided here, never by the page:
// it is true when the program awaited that save or the stored settings say so. When the program
// awaited it and the user is signed in, the periodic monitor starts with a run at once (once per
// sign-in, however many saves follow).
[[nodiscard]] TextResult<void> save_settings(const CommandContext& context, FolderSetting settings);

// The folder check's message key, none for a valid folder.
std::optional<std::string_view> folder_check_message_key(ImportFolderCheck check);

}  // namespace tarvo::command
