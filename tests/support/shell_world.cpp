/*
 * Runs the real app::App over fake services and gated download runs. start() builds the services
 * and hooks, constructs the App and drives its start-up, and the hooks append their names to steps
 * as set-up reaches them. Download runs meet RunCounter from their own threads, so its mutex and
 * condition variable hold them until a test releases them. start() has to come before context()
 * and monitor_idle(), which dereference app.
 */
#include "support/shell_world.hpp"

#include <chrono>
#include <utility>

namespace tarvo::testing {

using namespace std::chrono_literals;

TextResult<bool> RunCounter::on_update_check() {
  std::unique_lock lock(mutex_);
  // Counted before any waiting, so wait_for_runs() sees a run that is still held here. Held runs
  // and waiting tests share changed_, hence notify_all: each waiter rechecks its own condition.
  ++runs_;
  changed_.notify_all();
  if (let_through_) return false;
  // After 20 seconds the run ends with the same error as after release(), so a forgotten release()
  // delays a test but cannot hang it.
  changed_.wait_for(lock, 20s, [&] { return released_; });
  // Ends the run right here: the shell's part is over once it has begun.
  return std::unexpected(std::string("no update server in tests"));
}

void RunCounter::release() {
  {
    const std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void RunCounter::let_through() {
  const std::lock_guard lock(mutex_);
  // Read only as a run arrives, so runs already held stay held until release().
  let_through_ = true;
}

bool RunCounter::wait_for_runs(int count) {
  std::unique_lock lock(mutex_);
  // runs_ never resets, so count is a total: after two runs, waiting for the next one takes 3.
  // Returns false when the time runs out.
  return changed_.wait_for(lock, 20s, [&] { return runs_ >= count; });
}

int RunCounter::runs() const {
  const std::lock_guard lock(mutex_);
  return runs_;
}

ShellWorld::ShellWorld() {
  credentials->file = std::nullopt;
}

ShellWorld::~ShellWorld() {
  // Held runs must be let go first, or settle() could wait on work that is itself waiting in
  // on_update_check().
  runs->release();
  settle();
  // The program first (its queued work may still start the monitor), then the monitor.
  const auto state = app ? app->state() : nullptr;
  // The state was copied out beforehand because the monitor is stopped through it after the App is
  // gone.
  app.reset();
  if (state) state->download_usecase->stop_periodic_monitoring();
}

void ShellWorld::signed_in(bool settings_saved_since) {
  credentials->file = stored_credentials(kIdToken, "code", "1900000000", "verifier");
  FolderSetting setting;
  setting.import_folder = "/home/u/Pictures/Transferred";
  setting.initial_login_settings_saved = settings_saved_since;
  settings->folder_setting = setting;
}

command::ShellServices ShellWorld::services() {
  command::ShellServices services;
  services.host = host;
  services.dialogs = dialogs;
  services.notifier = notifier;
  services.autostart = autostart;
  services.browser = browser;
  services.file_opener = file_opener;
  services.folder_checks = std::make_shared<PlainFolderChecks>();
  services.display_language = std::make_shared<FixedDisplayLanguage>(display_language);
  services.resources_dir = resources_dir;
  services.sleeper = std::make_shared<FakeSleeper>();
  // Each call makes a new pool, so waiting for the program's work has to go through
  // app->shell()->services(), as settle() does.
  services.tasks = std::make_shared<TaskPool>(2);
  return services;
}

app::StartupHooks ShellWorld::hooks() {
  app::StartupHooks hooks;
  hooks.make_ui = [this] {
    steps.push_back("make_ui");
    return app::UiFacilities{.windows = windows, .folder_picker = folder_picker};
  };
  hooks.init_process = [this] { steps.push_back("init_process"); };
  hooks.build_stores = [this] {
    steps.push_back("build_stores");
    return app_stores();
  };
  hooks.startup_update_check = [this] {
    steps.push_back("startup_update_check");
    // Runs before update_outcome is read, so the callback can still change the answer; before_tray
    // can set tray_failure in the same way.
    if (before_update_check) before_update_check();
    return update_outcome;
  };
  // Captures the counter itself, not this, so a late run shares its ownership.
  hooks.pre_download_update_check = [runs = runs] { return runs->on_update_check(); };
  hooks.make_tray = [this](platform::TrayIndicatorSettings settings) -> TextResult<std::shared_ptr<platform::TrayIndicator>> {
    steps.push_back("make_tray");
    if (before_tray) before_tray();
    if (tray_failure) return std::unexpected(*tray_failure);
    if (auto set = tray->set_menu(settings.menu); !set) return std::unexpected(set.error());
    return tray;
  };
  hooks.start_system_event_watcher = [this](std::shared_ptr<command::AppState>) { steps.push_back("watcher"); };
  hooks.engine_lock_file = [this] { return engine_lock_file; };
  // Hands the link over once; a second call gets none.
  hooks.take_handed_over_link = [this] { return std::exchange(handed_over_link, std::nullopt); };
  hooks.clock = std::make_shared<FakeClock>(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1});
  hooks.sleeper = monitor_sleeper;
  return hooks;
}

app::App& ShellWorld::start(std::vector<std::string> arguments) {
  command::ShellServices shell_services = services();
  app::UserLanguage language = app::load_user_language(*shell_services.display_language, shell_services.resources_dir);
  app = std::make_unique<app::App>(std::move(shell_services), hooks(), std::move(language), std::move(arguments));
  // app is already assigned here, so callbacks fired during set-up can use it.
  app->on_started();
  return *app;
}

command::CommandContext ShellWorld::context() const {
  return command::CommandContext{.state = app->state(),
                                 .services = app->shell()->services(),
                                 .shell = app->shell(),
                                 .product_name = "Roridareda ziv avozo.tarvo"};
}

void ShellWorld::settle() {
  if (app && app->shell()) app->shell()->services().tasks->wait_idle();
  host->run_ui();
  // The UI tasks just run may have queued more background work, so the pool is waited for again.
  if (app && app->shell()) app->shell()->services().tasks->wait_idle();
}

bool ShellWorld::monitor_idle() const {
  // Asks by kicking the monitor and takes an empty answer as idle, so this is not a passive look.
  return !app->state()->download_usecase->kick_periodic_monitoring().has_value();
}

}  // namespace tarvo::testing
