#pragma once
// The GTK and WebKitGTK windows of the program.
#include <memory>
#include <string>

#include "platform/folder_picker.hpp"
#include "platform/page_assets.hpp"
#include "platform/window_manager.hpp"

namespace tarvo::platform {

// Windows whose program pages come from `assets`; `dialog_title` titles the message dialogs that
// pages open. Call on the UI thread, after gtk_init; the manager must outlive the windows' pages,
// so keep it for the whole run.
std::shared_ptr<WindowManager> gtk_window_manager(const PageAssets& assets, std::string dialog_title);

// The desktop's folder chooser (GtkFileChooserNative), without a parent window.
std::shared_ptr<FolderPicker> gtk_folder_picker();

}  // namespace tarvo::platform
