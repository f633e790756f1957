/*
 * Routes a message by its place: a Notification goes to the desktop notifier, anything else to the
 * dialog service, whose result is handed back. A toast gets a click handler only when
 * notification_target_for yields a target for the message's code. The click itself merely queues a
 * task; that task resolves the target and passes it to open_path_or_url.
 */
#include "app/message_presenter.hpp"

#include "app/notification_target.hpp"
#include "util/log.hpp"

namespace tarvo::app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("util::notification"); }

// None has no look of its own and is shown as Info. The return after the switch covers a value
// outside the enumeration.
platform::DialogKind dialog_kind(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return platform::DialogKind::Warning;
    case MessageKind::Error: return platform::DialogKind::Error;
    case MessageKind::None:
    case MessageKind::Info: return platform::DialogKind::Info;
  }
  return platform::DialogKind::Info;
}

}  // namespace

std::filesystem::path program_icon_file(const std::optional<std::filesystem::path>& resources_dir) {
  // Without a resources folder the path is empty. Otherwise the file is not looked for here, so
  // the path may name an icon that does not exist.
  if (!resources_dir) return {};
  return *resources_dir / "icons" / "app-256.png";
}

TextResult<void> show_message_dialog(const command::ShellServices& services, const MessageFrame& frame,
                                     const MessageObject& message) {
  if (message.place == MessagePlace::Notification) {
    show_toast_for_message(services, frame, message);
    return {};
  }
  logger()->info("show_message_dialog: code={}, kind={}, place=Dialog", message_key(message.code),
                 message_kind_name(message.kind));
  // The key keeps a second dialog of the same code off the screen while the first is open:
  // unattended runs every 30 minutes would otherwise stack them.
  return services.dialogs->show_message(platform::MessageDialog{.key = message_key(message.code),
                                                                .title = frame.title,
                                                                .text = message.text,
                                                                .kind = dialog_kind(message.kind),
                                                                .on_closed = {}});
}

void show_toast_for_message(const command::ShellServices& services, const MessageFrame& frame,
                            const MessageObject& message) {
  platform::Toast toast{.title = frame.title,
                        .body = message.text,
                        .icon = program_icon_file(services.resources_dir),
                        .on_click = {}};
  // An empty function tests false; on_click then stays empty and a click opens nothing.
  if (NotificationTarget target = notification_target_for(message.code, frame.stores)) {
    // Captured by value, because a click can come long after this call has returned, when the
    // references to services and frame may no longer be valid.
    toast.on_click = [target = std::move(target), browser = services.browser, files = services.file_opener,
                      tasks = services.tasks] {
      // Building a sign-in address and starting a program stay off the UI thread.
      const bool queued = tasks->post([target, browser, files] {
        if (const auto resolved = target()) open_path_or_url(*resolved, *browser, *files);
      });
      if (!queued) logger()->debug("notification click ignored: the program is ending");
    };
  }
  if (auto shown = services.notifier->show_toast(std::move(toast)); !shown) {
    logger()->debug("notification not shown: {}", shown.error());
  }
}

}  // namespace tarvo::app
