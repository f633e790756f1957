#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/tray_indicator.hpp"
#include "util/atomic_file.hpp"
#include "util/log.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, kTrayImageCount> kIconNames = {
    "tray-normal",        "tray-unlinked",      "tray-alert",         "tray-downloading-1",
    "tray-downloading-2", "tray-downloading-3", "tray-downloading-4",
};

const char* icon_name(TrayImage image) { return kIconNames[static_cast<std::size_t>(image)]; }

// The indicator host reads the images by name from a folder: each run writes them to a folder of
// the user's runtime directory that only this user can reach.
[[nodiscard]] TextResult<fs::path> store_images(const std::string& id, const TrayImageSet& images) {
  const fs::path folder = fs::path(g_get_user_runtime_dir()) / id / "tray-icons";
  auto file_system = make_file_system();
  if (auto made = file_system->ensure_private_folder(folder.parent_path()); !made) return std::unexpected(made.error());
  if (auto made = file_system->ensure_private_folder(folder); !made) return std::unexpected(made.error());
  for (std::size_t i = 0; i < kTrayImageCount; ++i) {
    const std::string name = std::string(kIconNames[i]) + ".png";
    // Another process of the same program (another session of the user, or a start without the
    // single-instance guard) may store the same images at the same moment: each write has a
    // temporary of its own.
    if (const std::error_code error = write_file_atomically(folder / name, images[i])) {
      return std::unexpected("cannot store the tray image " + (folder / name).string() + ": " + error.message());
    }
  }
  return folder;
}

// Menu exporters hand a label to the panel as a mnemonic text, where "_" marks the access key:
// each underscore of the text is doubled so that it shows as written.
std::string mnemonic_text(const std::string& label) {
  std::string text;
  for (const char c : label) {
    if (c == '_') text += '_';
    text += c;
  }
  return text;
}

// One menu row's activation: the shared handlers and the row's id.
struct RowActivation {
  std::shared_ptr<const TrayHandlers> handlers;
  std::string id;
};

void on_row_activated(GtkMenuItem* item, gpointer data) {
  // The exported menu passes on an activation of any row it is asked for; a disabled row stays
  // disabled whoever asks.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
  const auto* row = static_cast<const RowActivation*>(data);
  if (row->handlers->on_menu_row) row->handlers->on_menu_row(row->id);
}

GtkWidget* build_menu(const std::vector<TrayMenuRow>& rows, const std::shared_ptr<const TrayHandlers>& handlers) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuRow& row : rows) {
    GtkWidget* item = nullptr;
    switch (row.kind) {
      case TrayMenuRow::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case TrayMenuRow::Kind::CheckItem:
        item = gtk_check_menu_item_new_with_mnemonic(mnemonic_text(row.label).c_str());
        // Before the handler is connected: setting the mark emits "activate".
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked ? TRUE : FALSE);
        break;
      case TrayMenuRow::Kind::Item:
        item = gtk_menu_item_new_with_mnemonic(mnemonic_text(row.label).c_str());
        break;
    }
    if (row.kind != TrayMenuRow::Kind::Separator) {
      gtk_widget_set_sensitive(item, row.enabled ? TRUE : FALSE);
      connect_with_owned_data(item, "activate", G_CALLBACK(on_row_activated),
                              std::make_unique<RowActivation>(handlers, row.id));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // The exported menu carries only visible items.
  gtk_widget_show_all(menu);
  return menu;
}

// Ayatana indicators turn a middle click into a SecondaryActivate call, which the library only
// passes on as the activation of a menu row. The call is watched on the bus instead, so the icon's
// own action stays apart from the rows.
struct SecondaryActivationWatch {
  std::weak_ptr<AppHost> host;
  std::shared_ptr<const TrayHandlers> handlers;
};

GDBusMessage* watch_secondary_activation(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (incoming == FALSE || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const std::string_view interface = g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "";
  const std::string_view member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
  if (interface != "org.kde.StatusNotifierItem" ||
      (member != "SecondaryActivate" && member != "XAyatanaSecondaryActivate")) {
    return message;
  }
  // Runs on the bus worker thread.
  const auto* watch = static_cast<const SecondaryActivationWatch*>(data);
  if (auto host = watch->host.lock()) {
    // Dropped once the loop has ended: there is no program left to act on the click.
    (void)host->post_to_ui([handlers = watch->handlers] {
      if (handlers->on_double_click) handlers->on_double_click();
    });
  }
  return message;
}

class AyatanaTrayIndicator final : public TrayIndicator, public std::enable_shared_from_this<AyatanaTrayIndicator> {
 public:
  AyatanaTrayIndicator(std::shared_ptr<AppHost> host, std::shared_ptr<const TrayHandlers> handlers)
      : host_(std::move(host)), handlers_(std::move(handlers)) {}

  ~AyatanaTrayIndicator() override {
    if (bus_) g_dbus_connection_remove_filter(bus_.get(), filter_id_);
    if (indicator_ == nullptr) return;
    // GTK objects go on the UI thread; when the loop has ended they go with the process.
    // The indicator holds the only reference to its menu: the menu goes first.
    (void)host_->post_to_ui([indicator = indicator_, menu = menu_] {
      const GObjectPtr<AppIndicator> owned_indicator(indicator);
      gtk_widget_destroy(menu);
    });
  }

  [[nodiscard]] TextResult<void> create(const std::string& id, const fs::path& image_folder, TrayImage image,
                                        const std::vector<TrayMenuRow>& rows) {
    indicator_ = app_indicator_new(id.c_str(), icon_name(image), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return std::unexpected("cannot create the tray indicator");
    app_indicator_set_icon_theme_path(indicator_, image_folder.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    replace_menu(rows);

    GError* error = nullptr;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) {
      // The indicator falls back to an old-style tray icon; only the middle click is lost.
      log::get("platform::tray")->warn("no session bus for the tray icon's middle click: {}", take_error_text(error));
      return {};
    }
    filter_id_ = g_dbus_connection_add_filter(bus_.get(), watch_secondary_activation,
                                              new SecondaryActivationWatch{host_, handlers_},
                                              delete_owned<SecondaryActivationWatch>);
    return {};
  }

  [[nodiscard]] TextResult<void> set_image(TrayImage image) override {
    return on_ui([image](AyatanaTrayIndicator& self) {
      app_indicator_set_icon_full(self.indicator_, icon_name(image), nullptr);
    });
  }

  [[nodiscard]] TextResult<void> set_tooltip(const std::string& text) override {
    return on_ui([text](AyatanaTrayIndicator& self) { app_indicator_set_title(self.indicator_, text.c_str()); });
  }

  [[nodiscard]] TextResult<void> set_menu(std::vector<TrayMenuRow> rows) override {
    return on_ui([rows = std::move(rows)](AyatanaTrayIndicator& self) { self.replace_menu(rows); });
  }

 private:
  template <typename Change>
  [[nodiscard]] TextResult<void> on_ui(Change change) {
    return host_->post_to_ui([weak = weak_from_this(), change = std::move(change)] {
      if (auto self = weak.lock()) change(*self);
    });
  }

  void replace_menu(const std::vector<TrayMenuRow>& rows) {
    // Setting a new menu drops the indicator's reference to the old one, its only one: kept alive
    // here until it is destroyed.
    const GObjectPtr<GtkWidget> old_menu(menu_ != nullptr ? GTK_WIDGET(g_object_ref(menu_)) : nullptr);
    menu_ = build_menu(rows, handlers_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    if (old_menu) gtk_widget_destroy(old_menu.get());
  }

  std::shared_ptr<AppHost> host_;
  std::shared_ptr<const TrayHandlers> handlers_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GObjectPtr<GDBusConnection> bus_;
  guint filter_id_ = 0;
};

}  // namespace

TextResult<std::shared_ptr<TrayIndicator>> make_tray_indicator(std::shared_ptr<AppHost> host,
                                                               TrayIndicatorSettings settings) {
  auto folder = store_images(settings.id, settings.images);
  if (!folder) return std::unexpected(folder.error());
  auto handlers = std::make_shared<const TrayHandlers>(std::move(settings.handlers));
  auto indicator = std::make_shared<AyatanaTrayIndicator>(std::move(host), std::move(handlers));
  if (auto created = indicator->create(settings.id, *folder, settings.initial_image, settings.menu); !created) {
    return std::unexpected(created.error());
  }
  return indicator;
}

}  // namespace tarvo::platform
