#pragma once
// Brings a message to the user after its place: a dialog that does not wait for the user, or a
// desktop notification, which for two codes opens something when clicked (the download folder, a
// fresh sign-in page).
#include <filesystem>
#include <optional>
#include <string>

#include "app/notification_target.hpp"
#include "command/shell_services.hpp"
#include "usecase/model/message_object.hpp"
#include "util/app_error.hpp"

namespace tarvo::app {

// The program's icon among the resources; notifications show it when it exists.
std::filesystem::path program_icon_file(const std::optional<std::filesystem::path>& resources_dir);

// What a shown message is framed with: the title of its dialog or notification, and the stores that
// a clicked notification reads.
struct MessageFrame {
  std::string title;
  NotificationStores stores;
};

// A Notification message becomes a notification (success even when it fails: a lost notification
// leaves only a debug record); a Dialog message a dialog titled with the frame's title, unless a
// dialog of the same code is still open on screen. An error text when the dialog could not be
// handed to the UI thread. From any thread.
[[nodiscard]] TextResult<void> show_message_dialog(const command::ShellServices& services, const MessageFrame& frame,
                                                   const MessageObject& message);

// Shows the message as a notification with its click target; failures are dropped.
void show_toast_for_message(const command::ShellServices& services, const MessageFrame& frame,
                            const MessageObject& message);

}  // namespace tarvo::app
