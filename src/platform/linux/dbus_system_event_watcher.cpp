#include "platform/linux/dbus_system_event_watcher.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/glib_ptr.hpp"
#include "util/log.hpp"

namespace tarvo::platform {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kScreenSaverNames[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
// A bus or logind that does not answer must not hold up the start for long.
constexpr int kCallTimeoutMs = 5000;

std::shared_ptr<spdlog::logger> logger() { return log::get("platform::system_events"); }

using Connection = GObjectPtr<GDBusConnection>;
using Variant = GVariantPtr;

class DbusSystemEventWatcher final : public SystemEventWatcher {
 public:
  explicit DbusSystemEventWatcher(DbusSystemEventSources sources) : sources_(std::move(sources)) {}
  ~DbusSystemEventWatcher() override { stop(); }

  void start(Listener listener) override {
    std::lock_guard lock(lifecycle_mutex_);
    if (thread_.joinable()) return;
    listener_ = std::move(listener);
    stop_request_.reset(g_cancellable_new());
    std::promise<void> listening;
    auto listening_done = listening.get_future();
    try {
      thread_ = std::thread([this, listening = std::move(listening)]() mutable { run(listening); });
    } catch (const std::system_error& e) {
      // The program works on without it: the periodic runs still come.
      logger()->error("cannot start the system-event watcher: {}", e.what());
      return;
    }
    listening_done.wait();
  }

  void stop() override {
    std::lock_guard lock(lifecycle_mutex_);
    if (!thread_.joinable()) return;
    g_cancellable_cancel(stop_request_.get());
    thread_.join();
  }

 private:
  // The watcher thread: everything from here on runs on it, with its own main context, so the
  // signal handlers never wait for another thread's loop.
  void run(std::promise<void>& listening) {
    const GMainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    const GMainLoopPtr loop(g_main_loop_new(context.get(), FALSE));

    watch_system_bus();
    watch_session_bus();
    // A stop that came before the loop runs still ends it: the source fires as soon as it runs.
    const GSourcePtr stop_source(g_cancellable_source_new(stop_request_.get()));
    g_source_set_callback(stop_source.get(), G_SOURCE_FUNC(+[](GCancellable*, gpointer loop) -> gboolean {
                            g_main_loop_quit(static_cast<GMainLoop*>(loop));
                            return G_SOURCE_REMOVE;
                          }),
                          loop.get(), nullptr);
    g_source_attach(stop_source.get(), context.get());
    listening.set_value();

    g_main_loop_run(loop.get());

    // Signals already queued on the context are dropped with it, never dispatched after this.
    for (const auto& [connection, id] : subscriptions_) g_dbus_connection_signal_unsubscribe(connection, id);
    subscriptions_.clear();
    for (auto* connection : {&system_bus_, &session_bus_}) {
      if (*connection) g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
      connection->reset();
    }
    g_main_context_pop_thread_default(context.get());
  }

  // A private connection, so that closing it at the stop touches no one else's; nothing (and a
  // warning that says what is lost) when the bus cannot be reached.
  Connection connect(GBusType type, const std::string& address, const char* lost) {
    const char* bus = type == G_BUS_TYPE_SYSTEM ? "system" : "session";
    GError* error = nullptr;
    std::string resolved = address;
    if (resolved.empty()) {
      const GMemoryPtr<> found(g_dbus_address_get_for_bus_sync(type, stop_request_.get(), &error));
      if (!found) {
        logger()->warn("no address of the {} bus ({}); {}", bus, take_error_text(error), lost);
        return nullptr;
      }
      resolved = found.get();
    }
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    Connection connection(
        g_dbus_connection_new_for_address_sync(resolved.c_str(), flags, nullptr, stop_request_.get(), &error));
    if (!connection) logger()->warn("cannot connect to the {} bus ({}); {}", bus, take_error_text(error), lost);
    return connection;
  }

  // Subscribes to a signal that counts only when it comes from the current owner of `sender`.
  void subscribe(GDBusConnection* connection, const char* sender, const char* interface, const char* member,
                 const char* path, const char* arg0, GDBusSignalCallback callback) {
    const guint id = g_dbus_connection_signal_subscribe(connection, sender, interface, member, path, arg0,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
    subscriptions_.emplace_back(connection, id);
  }

  // A method call on the watcher's thread; nothing (and the warning `failure`) when it fails.
  Variant call(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
               const char* method, GVariant* arguments, const char* reply_type, const char* failure) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection, destination, path, interface, method, arguments,
                                              G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                              stop_request_.get(), &error));
    if (!reply) logger()->warn("{} ({})", failure, take_error_text(error));
    return reply;
  }

  void watch_system_bus() {
    system_bus_ = connect(G_BUS_TYPE_SYSTEM, sources_.system_bus_address,
                          "resumes are not seen, and unlocks only through the screen saver");
    if (!system_bus_) return;
    subscribe(system_bus_.get(), kLogindName, kLogindManager, "PrepareForSleep", kLogindPath, nullptr,
              &DbusSystemEventWatcher::on_sleep_prepared);
    // Subscribed before the session's state is read, so no change between the two is missed; the
    // calls also make sure the bus has the subscriptions before the start returns.
    const auto session = find_session();
    if (!session) return;
    subscribe(system_bus_.get(), kLogindName, kPropertiesInterface, "PropertiesChanged", session->c_str(),
              kLogindSession, &DbusSystemEventWatcher::on_session_properties_changed);
    if (const auto reply = call(system_bus_.get(), kLogindName, session->c_str(), kPropertiesInterface, "Get",
                                g_variant_new("(ss)", kLogindSession, "LockedHint"), "(v)",
                                "cannot read whether the session is locked now")) {
      const Variant value(g_variant_get_child_value(reply.get(), 0));
      const Variant locked(g_variant_get_variant(value.get()));
      if (g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN)) {
        locked_ = g_variant_get_boolean(locked.get()) != FALSE;
        lock_seen_ = lock_seen_ || locked_;
      }
    }
  }

  // The object path of this login session: the one XDG_SESSION_ID names, else this process's.
  std::optional<std::string> find_session() {
    constexpr const char* kNotFound =
        "cannot find this login session, so unlocks are seen only through the screen saver";
    const auto session_id = sources_.env("XDG_SESSION_ID");
    const auto reply = session_id && !session_id->empty()
                           ? call(system_bus_.get(), kLogindName, kLogindPath, kLogindManager, "GetSession",
                                  g_variant_new("(s)", session_id->c_str()), "(o)", kNotFound)
                           : call(system_bus_.get(), kLogindName, kLogindPath, kLogindManager, "GetSessionByPID",
                                  g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)", kNotFound);
    if (!reply) return std::nullopt;
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return std::string(path);
  }

  void watch_session_bus() {
    session_bus_ =
        connect(G_BUS_TYPE_SESSION, sources_.session_bus_address, "unlocks are not seen through the screen saver");
    if (!session_bus_) return;
    // The path differs between desktops; the sender and the interface identify the signal.
    for (const char* name : kScreenSaverNames) {
      subscribe(session_bus_.get(), name, name, "ActiveChanged", nullptr, nullptr,
                &DbusSystemEventWatcher::on_screen_saver_active_changed);
    }
    // Once the bus answers this, it has the subscriptions.
    call(session_bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
         "(s)", "the session bus does not answer");
  }

  void report(SystemEvent event) {
    logger()->debug("{}", event == SystemEvent::Resumed ? "resumed from sleep" : "session unlocked");
    // An exception must not unwind through GLib's C frames.
    try {
      listener_(event);
    } catch (const std::exception& e) {
      logger()->error("handling a system event failed: {}", e.what());
    }
  }

  // PrepareForSleep(false): the sleep ended.
  static void on_sleep_prepared(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
    if (const auto going_to_sleep = flag_of(parameters); going_to_sleep == false) {
      static_cast<DbusSystemEventWatcher*>(self)->report(SystemEvent::Resumed);
    }
  }

  // A screen saver that ends is an unlock only when a lock was seen before it: a screen that only
  // woke from blanking, or a stray signal at login, must not start a run.
  static void on_screen_saver_active_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar*, GVariant* parameters, gpointer self) {
    const auto active = flag_of(parameters);
    if (!active) return;
    auto* watcher = static_cast<DbusSystemEventWatcher*>(self);
    if (*active) {
      watcher->lock_seen_ = true;
    } else if (std::exchange(watcher->lock_seen_, false)) {
      watcher->report(SystemEvent::Unlocked);
    }
  }

  // The one flag that PrepareForSleep and ActiveChanged carry.
  static std::optional<bool> flag_of(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return std::nullopt;
    gboolean flag = FALSE;
    g_variant_get(parameters, "(b)", &flag);
    return flag != FALSE;
  }

  static void on_session_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                            GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    Variant changed(g_variant_get_child_value(parameters, 1));
    gboolean locked = FALSE;
    if (!g_variant_lookup(changed.get(), "LockedHint", "b", &locked)) return;
    auto* watcher = static_cast<DbusSystemEventWatcher*>(self);
    const bool was_locked = std::exchange(watcher->locked_, locked != FALSE);
    if (locked) {
      watcher->lock_seen_ = true;
    } else if (was_locked) {
      // The screen saver's end of the same unlock counts no more.
      watcher->lock_seen_ = false;
      watcher->report(SystemEvent::Unlocked);
    }
  }

  const DbusSystemEventSources sources_;
  std::mutex lifecycle_mutex_;  // start and stop may come from different threads
  std::thread thread_;
  GObjectPtr<GCancellable> stop_request_;
  Listener listener_;

  // Used on the watcher's thread only.
  Connection system_bus_;
  Connection session_bus_;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
  bool locked_ = false;
  // A lock (logind's LockedHint or an active screen saver) was seen since the last unlock.
  bool lock_seen_ = false;
};

}  // namespace

std::unique_ptr<SystemEventWatcher> dbus_system_event_watcher(DbusSystemEventSources sources) {
  return std::make_unique<DbusSystemEventWatcher>(std::move(sources));
}

std::unique_ptr<SystemEventWatcher> system_event_watcher() { return dbus_system_event_watcher({}); }

}  // namespace tarvo::platform
