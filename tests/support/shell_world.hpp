#pragma once
// The program over fakes: every desktop facility, store and service is a recording fake, so the
// start-up sequence, the commands and the tray run without a display or a network.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/download_fakes.hpp"
#include "support/fake_file_opener.hpp"
#include "support/fake_platform.hpp"
#include "support/sign_in_fakes.hpp"

namespace tarvo::testing {

// Counts the download runs that got as far as their update check, and lets a test wait for one.
// Each run is held there until release(), so what it would show cannot mix with what a test checks;
// after let_through() the runs find no update and go on.
class RunCounter {
 public:
  TextResult<bool> on_update_check();
  void release();
  void let_through();
  // Waits (up to a generous limit) until `count` runs have begun.
  bool wait_for_runs(int count);
  int runs() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  bool released_ = false;
  bool let_through_ = false;
};

struct ShellWorld : FakeStores {
  std::shared_ptr<FakeAppHost> host = std::make_shared<FakeAppHost>();
  std::shared_ptr<FakeWindowManager> windows = std::make_shared<FakeWindowManager>();
  std::shared_ptr<FakeMessageDialogs> dialogs = std::make_shared<FakeMessageDialogs>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeFolderPicker> folder_picker = std::make_shared<FakeFolderPicker>();
  std::shared_ptr<FakeBrowserOpener> browser = std::make_shared<FakeBrowserOpener>();
  std::shared_ptr<FakeFileOpener> file_opener = std::make_shared<FakeFileOpener>();
  std::shared_ptr<FakeTrayIndicator> tray = std::make_shared<FakeTrayIndicator>();
  std::optional<std::string> tray_failure;
  // Run inside set-up right before the update check, and right before the tray is built.
  std::function<void()> before_update_check;
  std::function<void()> before_tray;
  std::optional<std::filesystem::path> resources_dir;
  // The display language the desktop reports.
  std::string display_language = "en-GB";
  // The engine's lock file; none: set-up takes no lock.
  std::optional<std::filesystem::path> engine_lock_file;
  // What the previous version handed over at an update.
  std::optional<std::string> handed_over_link;

  TextResult<update::StartupUpdateOutcome> update_outcome = update::StartupUpdateOutcome::UpToDate;
  std::shared_ptr<RunCounter> runs = std::make_shared<RunCounter>();
  // Holds the monitor's 30-minute wait, so only kicks start runs.
  std::shared_ptr<GatedSleeper> monitor_sleeper = std::make_shared<GatedSleeper>();
  std::vector<std::string> steps;  // the hooks in the order set-up called them
  std::unique_ptr<app::App> app;

  ShellWorld();
  ~ShellWorld();

  // A stored sign-in, with the settings saved after it or not.
  void signed_in(bool settings_saved_since = true);
  command::ShellServices services();
  app::StartupHooks hooks();
  // Builds the program and plays the start of its UI loop (set-up included).
  app::App& start(std::vector<std::string> arguments = {"/opt/tarvo/zarorarodozevuv-tarvo"});
  // The handle the commands get.
  command::CommandContext context() const;
  // Lets queued background work and UI tasks finish.
  void settle();
  // The monitor of the program's download use case is not running.
  bool monitor_idle() const;
};

}  // namespace tarvo::testing
