#pragma once
// Commands of the about box and the settings page that reach files and the desktop: the licence
// page of the components used, and the folder chooser.
#include <filesystem>
#include <functional>
#include <optional>

#include "command/command_context.hpp"

namespace tarvo::command {

// Opens the licence page with the desktop's default program, on the background pool; a missing
// file or a failed opener is logged and shown as MSG_ERR_UNEXPECTED. `done` runs when it has
// ended; the command itself never fails.
void open_license_file(const CommandContext& context, std::function<void()> done);

// Shows the folder chooser without blocking the UI thread; `done` gets the chosen folder as the
// chooser gives it, or none when the chooser was closed without a choice.
void show_folder_dialog(const CommandContext& context, std::function<void(std::optional<std::string>)> done);

}  // namespace tarvo::command
