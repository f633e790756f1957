#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/app_host.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/ui_thread.hpp"
#include "platform/process_replacer.hpp"
#include "util/log.hpp"

namespace tarvo::platform {
namespace {

auto logger() { return log::get("platform::app_host"); }

class GtkAppHost final : public AppHost {
 public:
  GtkAppHost(std::string application_id, std::vector<std::string> arguments, std::filesystem::path restart_program,
             std::vector<std::string> restart_arguments)
      : application_id_(std::move(application_id)),
        arguments_(std::move(arguments)),
        restart_arguments_(restart_arguments.empty() ? arguments_ : std::move(restart_arguments)),
        restart_program_(std::move(restart_program)) {
    if (!restart_program_.empty()) return;
    // The command as it was started, looked up now while PATH and the working folder are those of
    // the start. Links are kept: after an update the command's link names the new version, while
    // /proc/self/exe names the running one.
    if (const GMemoryPtr<> found{g_find_program_in_path(arguments_.front().c_str())}; found != nullptr) {
      restart_program_ = found.get();
    } else {
      restart_program_ = "/proc/self/exe";
    }
  }

  int run(AppHostEvents events) override {
    events_ = std::move(events);
    GObjectPtr<GtkApplication> app{gtk_application_new(application_id_.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)};
    app_ = G_APPLICATION(app.get());
    g_signal_connect(app.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app.get(), "command-line", G_CALLBACK(on_command_line), this);

    std::vector<char*> argv = c_arguments();
    const int status = g_application_run(app_, static_cast<int>(arguments_.size()), argv.data());
    {
      std::lock_guard lock(mutex_);
      loop_ended_ = true;
    }
    // A second start handed its arguments over, or the application could not register.
    if (!started_) return status;
    if (events_.on_exit) events_.on_exit();
    // At every end, before any exec that may follow (the restart here, an update's hand-over by the
    // caller), so that the new start claims the name instead of handing its arguments to this one.
    release_single_instance_claim();
    if (restart_requested_) {
      // Kept alive: the process is being replaced, and only a failed replacement returns here.
      app.release();
      start_again();
      return 1;
    }
    app.reset();
    bus_.reset();
    return exit_code_.load();
  }

  [[nodiscard]] TextResult<void> post_to_ui(UiTask task) override {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return std::unexpected("the UI event loop has ended");
    // Queued even on the UI thread, so that changes keep the order of the calls whichever thread
    // makes them.
    queue_on_ui_thread(std::move(task));
    return {};
  }

  void quit(int exit_code) override {
    exit_code_ = exit_code;
    end_loop();
  }

  void restart() override {
    restart_requested_ = true;
    end_loop();
  }

  bool is_primary_instance() const override { return primary_.load(); }

 private:
  static void on_startup(GApplication* app, gpointer data) {
    // A tray program has no window to keep it alive.
    g_application_hold(app);
    // The windows' class is the application id, which the desktop entry names as StartupWMClass.
    // Set once GTK has started (it would replace an earlier value) and before any window exists.
    gdk_set_program_class(g_application_get_application_id(app));
    // "quit" over the bus (org.freedesktop.Application.ActivateAction) ends the program as the
    // tray's Exit does: the install and uninstall scripts end a running copy so.
    const GObjectPtr<GSimpleAction> quit{g_simple_action_new("quit", nullptr)};
    g_signal_connect(quit.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer host) {
                       static_cast<GtkAppHost*>(host)->quit(0);
                     }),
                     data);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit.get()));
  }

  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<GtkAppHost*>(data);
    if (g_application_command_line_get_is_remote(command_line)) {
      if (self->events_.on_second_instance) self->events_.on_second_instance(arguments_of(command_line));
      return 0;
    }
    self->primary_ = true;
    // Kept for the restart: the application lets go of its connection when the loop ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app); bus != nullptr) {
      if (self->bus_ == nullptr) self->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    } else {
      logger()->warn("no session bus: running without the single-instance guard");
    }
    if (!self->started_) {
      self->started_ = true;
      if (self->events_.on_started) self->events_.on_started();
    }
    return 0;
  }

  static std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
    int count = 0;
    const GStrvPtr argv{g_application_command_line_get_arguments(command_line, &count)};
    return std::vector<std::string>(argv.get(), argv.get() + count);
  }

  void end_loop() {
    // Ignored when the loop has already ended: the run is over either way.
    (void)post_to_ui([this] { g_application_quit(app_); });
  }

  std::vector<char*> c_arguments() {
    std::vector<char*> argv;
    for (std::string& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
  }

  // Lets a new start claim the name at once instead of handing its arguments to this process.
  void release_single_instance_claim() {
    if (bus_ == nullptr) return;
    // The application may have asked for the release already without waiting; this call's answer
    // also means that any earlier request on the connection has been handled.
    GError* error = nullptr;
    const GVariantPtr reply{g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", application_id_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error)};
    if (error != nullptr) logger()->warn("releasing the application name failed: {}", take_error_text(error));
  }

  void start_again() {
    // Descriptors opened without close-on-exec (log files, sockets) must not reach the new start.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    auto replacer = exec_process_replacer();
    auto started = replacer->replace_process(restart_program_, restart_arguments_);
    if (restart_program_ != "/proc/self/exe") started = replacer->replace_process("/proc/self/exe", restart_arguments_);
    logger()->error("restart failed: {}", started.error());
  }

  const std::string application_id_;
  std::vector<std::string> arguments_;
  const std::vector<std::string> restart_arguments_;
  std::filesystem::path restart_program_;
  AppHostEvents events_;
  GApplication* app_ = nullptr;
  GObjectPtr<GDBusConnection> bus_;
  bool started_ = false;  // UI thread only
  std::atomic<bool> primary_{false};
  std::atomic<bool> restart_requested_{false};
  std::atomic<int> exit_code_{0};
  std::mutex mutex_;
  bool loop_ended_ = false;
};

}  // namespace

TextResult<std::shared_ptr<AppHost>> make_app_host(const std::string& application_id,
                                                   std::vector<std::string> arguments,
                                                   std::filesystem::path restart_program,
                                                   std::vector<std::string> restart_arguments) {
  if (!g_application_id_is_valid(application_id.c_str())) {
    return std::unexpected("invalid application id: " + application_id);
  }
  if (arguments.empty()) return std::unexpected("the program's arguments are missing");
  return std::make_shared<GtkAppHost>(application_id, std::move(arguments), std::move(restart_program),
                                      std::move(restart_arguments));
}

}  // namespace tarvo::platform
