#include <libnotify/notify.h>

#include <set>
#include <string>

#include "platform/linux/glib_ptr.hpp"
#include "platform/notifier.hpp"
#include "util/log.hpp"
#include "util/xml_escape.hpp"

namespace tarvo::platform {
namespace {

auto logger() { return log::get("platform::notifier"); }

std::set<std::string> server_capabilities() {
  std::set<std::string> capabilities;
  const GTextListPtr list{notify_get_server_caps()};
  for (GList* item = list.get(); item != nullptr; item = item->next) {
    capabilities.emplace(static_cast<const char*>(item->data));
  }
  return capabilities;
}

void on_default_action(NotifyNotification*, char*, gpointer data) {
  const auto& on_click = *static_cast<const std::function<void()>*>(data);
  on_click();
}

// The server reports a click only to a notification object that is still alive: each one keeps
// itself until the server says it was closed. The last reference goes after the signal has been
// delivered, not from inside it.
void on_closed(NotifyNotification* notification, gpointer) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return gboolean{G_SOURCE_REMOVE}; }, notification,
                  g_object_unref);
}

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(std::shared_ptr<AppHost> host, std::string application_name, std::string desktop_entry)
      : host_(std::move(host)),
        application_name_(std::move(application_name)),
        desktop_entry_(std::move(desktop_entry)) {}

  [[nodiscard]] TextResult<void> show_toast(Toast toast) override {
    return host_->post_to_ui(
        [application_name = application_name_, desktop_entry = desktop_entry_, toast = std::move(toast)] {
          show_now(application_name, desktop_entry, toast);
        });
  }

 private:
  static void show_now(const std::string& application_name, const std::string& desktop_entry, const Toast& toast) {
    if (!notify_is_initted() && !notify_init(application_name.c_str())) {
      logger()->debug("toast not shown: the notification service cannot be reached");
      return;
    }
    const std::set<std::string> capabilities = server_capabilities();
    // Only a server that reads markup in the body needs the special characters escaped; any other
    // would show the entities.
    const std::string body = capabilities.contains("body-markup") ? xml_escape_text(toast.body) : toast.body;
    std::error_code error;
    const bool has_icon = !toast.icon.empty() && std::filesystem::is_regular_file(toast.icon, error);
    GObjectPtr<NotifyNotification> notification{
        notify_notification_new(toast.title.c_str(), body.c_str(), has_icon ? toast.icon.c_str() : nullptr)};
    if (toast.on_click && capabilities.contains("actions")) {
      using ClickHandler = std::function<void()>;
      notify_notification_add_action(notification.get(), "default", toast.title.c_str(), on_default_action,
                                     std::make_unique<ClickHandler>(toast.on_click).release(),
                                     delete_owned<ClickHandler>);
    }
    // Without it libnotify names the application id, which is not the desktop entry's name.
    notify_notification_set_hint_string(notification.get(), "desktop-entry", desktop_entry.c_str());
    g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), nullptr);
    GError* show_error = nullptr;
    if (!notify_notification_show(notification.get(), &show_error)) {
      logger()->debug("toast not shown: {}", take_error_text(show_error));
      return;
    }
    // Shown: the notification keeps itself until the server reports it closed.
    notification.release();
  }

  std::shared_ptr<AppHost> host_;
  std::string application_name_;
  std::string desktop_entry_;
};

}  // namespace

std::shared_ptr<Notifier> make_notifier(std::shared_ptr<AppHost> host, const std::string& application_name,
                                        const std::string& desktop_entry) {
  return std::make_shared<LibnotifyNotifier>(std::move(host), application_name, desktop_entry);
}

}  // namespace tarvo::platform
