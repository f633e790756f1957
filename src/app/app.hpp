#pragma once
// The program: the start-up sequence that has the stores built and the shared state wired (by the
// composition root), checks for a mandatory update, restores the sign-in, asks the first-launch
// question, builds the tray and starts the background machinery; and the rules for windows, second
// starts, page commands and the end of the run.
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/deeplink.hpp"
#include "app/composition_root.hpp"
#include "app/shell.hpp"
#include "command/app_state.hpp"
#include "command/command_context.hpp"
#include "command/shell_services.hpp"
#include "platform/tray_indicator.hpp"
#include "platform/window_manager.hpp"
#include "usecase/update_check.hpp"
#include "util/file_lock.hpp"

namespace tarvo::app {

// The windows and the folder chooser, which exist only once the UI loop runs.
struct UiFacilities {
  std::shared_ptr<platform::WindowManager> windows;
  std::shared_ptr<platform::FolderPicker> folder_picker;
};

// What the entry point supplies to set-up: the real program builds the real ones, tests fakes.
struct StartupHooks {
  // On the UI thread, before anything else: the windows and the folder chooser.
  std::function<UiFacilities()> make_ui;
  // The process-wide set-up of the libraries that the clients use (HTTP).
  std::function<void()> init_process;
  // The stores and clients, built once (the program's: build_program_stores).
  std::function<AppStores()> build_stores;
  std::function<TextResult<update::StartupUpdateOutcome>()> startup_update_check;
  // The check before every download run: true when an update was installed.
  std::function<TextResult<bool>()> pre_download_update_check;
  // Builds and shows the tray icon with its images; on the UI thread.
  std::function<TextResult<std::shared_ptr<platform::TrayIndicator>>(platform::TrayIndicatorSettings)> make_tray;
  // Starts watching for resume and unlock; the state is complete by then.
  std::function<void(std::shared_ptr<command::AppState>)> start_system_event_watcher;
  // Stops that watching at the end of the run, before the downloads stop, so that no event starts
  // a new run; returns once no event is being handed over any more.
  std::function<void()> stop_system_event_watcher;
  // After init_process: the file whose lock makes this instance the user's one download engine.
  // Empty, or none: no lock is taken.
  std::function<std::optional<std::filesystem::path>()> engine_lock_file;
  // After init_process: the sign-in link that the previous version handed over when an update
  // replaced it; read once. Empty: none.
  std::function<std::optional<std::string>()> take_handed_over_link;
  // The download engine's clock and sleeper.
  std::shared_ptr<Clock> clock = system_clock();
  std::shared_ptr<Sleeper> sleeper = system_sleeper();
};

class App {
 public:
  // How long the end of the program waits for a download to end once it was told to stop: a stop
  // ends every wait and transfer of a run at once, so this is only a guard.
  static constexpr std::chrono::milliseconds kRunStopDeadline{1500};

  // `services` lacks the windows and the folder chooser, which make_ui supplies on the UI thread.
  // `language` is the user's, loaded once at start. `arguments` is the command line, the program
  // path first.
  App(command::ShellServices services, StartupHooks hooks, UserLanguage language, std::vector<std::string> arguments);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Registers the handlers and runs the UI loop until the program ends; the exit status.
  int run();

  // The UI loop has started: creates the settings window (hidden), hands window and command events
  // to this program and runs set-up. A failed set-up ends the program with status 1, after the
  // user has dismissed its dialog when it shows one.
  void on_started();
  // The steps of the start-up sequence; an error text ends the program.
  [[nodiscard]] TextResult<void> setup_app();
  // A second start handed over its arguments (its program path first): each goes to the deep-link
  // handler, which ignores anything but a link of the program's scheme. Never logged: a link
  // carries an identity token.
  void on_second_instance(const std::vector<std::string>& arguments);
  // Closing a window hides it (and so does minimising it); the program goes on.
  bool on_close_request(const std::string& label);
  void on_minimized(const std::string& label);
  // The end of the run, in this order: the system-event watcher stops, then the downloads (each
  // transfer ends through its run's stop signal; their threads get kRunStopDeadline to end), then
  // the queued background work is done, and the temporary download folder is removed, by the
  // user's one engine only.
  void on_exit();
  // A page's message: refused at once when it is malformed or not allowed, else run once set-up
  // has finished.
  void dispatch(const platform::PageMessage& message, platform::PageReply reply);

  // Set-up installed an update: the entry point runs the new version once the loop has ended.
  bool update_installed() const { return update_installed_; }
  // The end of the run left a download thread running that did not end within kRunStopDeadline.
  bool download_left_running() const { return download_left_running_; }
  // After an installed update: the sign-in link of this start, which this version did not take and
  // the new version should.
  std::optional<std::string> unused_sign_in_link() const;
  std::shared_ptr<command::AppState> state() const { return state_; }
  std::shared_ptr<Shell> shell() const { return shell_; }

 private:
  command::CommandContext command_context() const;
  DeepLinkContext deep_link_context() const;
  // Runs the action now when set-up has finished, else once it has.
  void when_set_up(std::function<void()> action);
  void fail_start_up(const std::string& error);
  // Takes the user's engine lock. False when an instance in another session holds it; without a
  // lock file this instance is the engine; an error when the lock cannot be taken at all (such as
  // a folder at its name), and then this instance must not run the engine.
  [[nodiscard]] TextResult<bool> claim_engine();
  // Shows why this instance ends (the message of `key`) and ends it with `exit_code` once read.
  void end_start_up_with(std::string_view key, platform::DialogKind kind, int exit_code);

  struct RefreshOutcome {
    bool maintenance = false;
    bool error_shown = false;
  };
  [[nodiscard]] RefreshOutcome refresh_sign_in_at_start_up();
  void restore_storage_location();
  [[nodiscard]] TextResult<void> build_tray();

  command::ShellServices services_;
  StartupHooks hooks_;
  UserLanguage language_;
  std::vector<std::string> arguments_;
  std::string product_name_;
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<command::AppState> state_;
  bool set_up_ = false;
  bool update_installed_ = false;
  bool download_left_running_ = false;
  bool failure_dialog_pending_ = false;
  std::optional<FileLock> engine_lock_;
  // The sign-in link of this start: the first argument after the program path, else one handed over.
  std::optional<std::string> start_link_;
  std::deque<std::function<void()>> waiting_for_set_up_;
};

// The settings window as the compiled configuration defines it.
platform::WindowSpec main_window_spec();

}  // namespace tarvo::app
