/*
 * Drives the app against a ShellWorld, a set of fakes that record what reaches them, from start-up
 * through window and sign-in events to the end of the run. A test first sets the world up (stored
 * sign-in, update outcome, hooks), then starts it, and settles it where queued work has to finish
 * before the fakes are read. The start takes the engine lock, builds the stores, checks for an
 * update, then makes the tray and the watcher; a start that ends at the lock or at the update
 * check does not reach the steps after it. The monitor needs both a tray and a sign-in.
 */
#include "app/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "command/tray_command.hpp"
#include "support/local_store_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/shell_world.hpp"

namespace tarvo::app {
namespace {

using testing::ShellWorld;
using Strings = std::vector<std::string>;

// The time on the world's clock: a sign-in started then is pending.
std::int64_t now_in_seconds() {
  // Gives whole seconds since the epoch, 1714521600 for this fixed day. With the real time
  // instead, the pending sign-in would be stamped far away from the world's clock.
  return std::chrono::sys_seconds(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1}).time_since_epoch().count();
}

// The token in the link expires at 1900000000, later than the 1714521600 of the world's clock, so
// an expired token cannot be the reason when a sign-in does not happen.
const std::string kPendingSignInLink =
    "zarorarodozevuv.tarvo://auth?idToken=" +
    testing::make_jwt(R"({"exp":1900000000,"sub":"user-1"})");

// Compares whole entries, so it suits calls recorded without arguments, such as "refresh_token".
// An entry like "build_login_url nonce-1" would not be found by its bare name. The list is copied
// first so that the search result and the end belong to the same vector.
bool called(const testing::FakeCredentialRepository& credentials, std::string_view call) {
  const Strings calls = credentials.calls();
  return std::ranges::find(calls, call) != calls.end();
}

TEST(StartUp, RunsItsStepsInOrderAndStartsTheMonitorForASignedInUser) {
  ShellWorld world;
  world.signed_in();
  world.start();

  // The order is the point of this check: the stores exist before the update check, and the tray
  // and the watcher come only after it, so an update that ends the run leaves neither behind.
  EXPECT_EQ(world.steps, (Strings{"make_ui", "init_process", "build_stores", "startup_update_check", "make_tray",
                                  "watcher"}));
  // The settings window exists from the start, hidden and out of the taskbar.
  ASSERT_TRUE(world.windows->exists("main"));
  EXPECT_FALSE(world.windows->windows.at("main").visible);
  EXPECT_TRUE(world.windows->windows.at("main").spec.skip_taskbar);
  EXPECT_EQ(world.files->temp_dir_clears, 1);

  // The sign-in was refreshed and the storage location, its credentials and the user id restored.
  EXPECT_EQ(world.credentials->calls().front(), "refresh_token");
  EXPECT_EQ(world.internal_api->id_tokens, Strings{testing::kIdToken});
  EXPECT_EQ(world.sts->calls, Strings{"set_bucket_info ap-northeast-1"});
  EXPECT_EQ(world.storage->id_tokens, Strings{testing::kIdToken});
  EXPECT_EQ(world.app->state()->download_usecase->get_user_id(), "user-1");

  EXPECT_EQ(world.tray->image(), platform::TrayImage::Normal);
  EXPECT_EQ(world.tray->tooltip(), "Standby for reception...");
  // Entry 3 is the one that changes with the sign-in: "logout" here, "login" when signed out. A
  // shorter menu makes at() throw, which fails the test.
  EXPECT_EQ(world.tray->menu().at(3).id, "logout");
  EXPECT_TRUE(world.notifier->toasts.empty());
  EXPECT_TRUE(world.app->state()->flags->tray_initialized);
  EXPECT_EQ(world.app->shell()->message_frame().title, "Roridareda ziv avozo.tarvo");
  EXPECT_FALSE(world.host->exit_code());

  // Waits for the run instead of reading a count, because the monitor works beside the start and
  // may not have reached its first run when start() returns.
  EXPECT_TRUE(world.runs->wait_for_runs(1)) << "the monitor was started and kicked";
}

TEST(StartUp, SignedOutShowsTheUnlinkToastWithoutPreparingASignInAndStartsNoMonitor) {
  ShellWorld world;
  world.start();

  EXPECT_FALSE(called(*world.credentials, "refresh_token"));
  ASSERT_EQ(world.notifier->toasts.size(), 1U);
  EXPECT_EQ(world.notifier->toasts[0].title, "Roridareda ziv avozo.tarvo");
  EXPECT_EQ(world.notifier->toasts[0].body, testing::english_text("MSG_ERR_UNLINK"));
  EXPECT_TRUE(world.notifier->toasts[0].on_click) << "a click opens a fresh sign-in page";
  // Matches by prefix because the recorded entry also carries the nonce. The toast is never
  // clicked here, so an entry of this kind would mean that the sign-in page was prepared merely to
  // show the toast.
  for (const auto& call : world.credentials->calls()) EXPECT_FALSE(call.starts_with("build_login_url")) << call;

  EXPECT_EQ(world.tray->image(), platform::TrayImage::Unlinked);
  EXPECT_EQ(world.tray->tooltip(), "Please log in.");
  EXPECT_EQ(world.tray->menu().at(3).id, "login");
  EXPECT_TRUE(world.monitor_idle());
}

// One row of the table: the error that the token refresh returns at start-up, and what the user
// and the stores should see afterwards.
struct RefreshFailureCase {
  const char* name;
  AppError error;
  // True means the credentials file stays and no bucket information is deleted; false means the
  // file is gone and the bucket information was deleted exactly once.
  bool sign_in_kept;
  MessageCode message;
  // True expects one toast and no dialog, false one dialog and no toast, so a message shown in
  // both places fails either way.
  bool as_toast;
  platform::TrayImage image;
  std::string tooltip;
  bool monitor_runs;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// output; without it the struct would appear as raw bytes.
void PrintTo(const RefreshFailureCase& c, std::ostream* out) { *out << c.name; }

class StartUpRefreshFailure : public ::testing::TestWithParam<RefreshFailureCase> {};

TEST_P(StartUpRefreshFailure, KeepsOrDropsTheSignInAndTellsTheUser) {
  const RefreshFailureCase& c = GetParam();
  ShellWorld world;
  world.signed_in();
  // Set after signed_in() and before start(): the refresh belongs to the start, so a result set
  // later would come too late to be used.
  world.credentials->refresh_result = std::unexpected(c.error);
  world.start();

  EXPECT_EQ(world.credentials->file.has_value(), c.sign_in_kept);
  EXPECT_EQ(world.settings->bucket_deletions, c.sign_in_kept ? 0 : 1);
  const std::string text = testing::english_text(message_key(c.message));
  if (c.as_toast) {
    ASSERT_EQ(world.notifier->toasts.size(), 1U) << "one message, and no unlink toast besides";
    EXPECT_EQ(world.notifier->toasts[0].body, text);
    EXPECT_TRUE(world.dialogs->shown.empty());
  } else {
    ASSERT_EQ(world.dialogs->shown.size(), 1U);
    EXPECT_EQ(world.dialogs->shown[0].text, text);
    EXPECT_TRUE(world.notifier->toasts.empty());
  }
  EXPECT_EQ(world.tray->image(), c.image);
  EXPECT_EQ(world.tray->tooltip(), c.tooltip);
  if (c.monitor_runs) {
    EXPECT_TRUE(world.runs->wait_for_runs(1));
  } else {
    EXPECT_TRUE(world.monitor_idle());
  }
}

using enum ErrorKind;
// Two errors drop the sign-in, ErrUnlink and ErrLinkInvalid, and both show the validation message.
// Maintenance keeps the sign-in but still holds the monitor back and puts the tray on alert,
// whereas offline and server errors let the monitor run. The unexpected error is the one row that
// uses a dialog. The function at the end turns the row names into test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUpRefreshFailure,
    ::testing::Values(
        RefreshFailureCase{"Offline", ErrOffline, true, MessageCode::ErrOffline, true, platform::TrayImage::Normal,
                           "Standby for reception...", true},
        RefreshFailureCase{"Maintenance", ErrMaintenanceMode, true, MessageCode::ErrRetry, true,
                           platform::TrayImage::Alert, "Failed to connect to the server.", false},
        RefreshFailureCase{"SignInGone", ErrUnlink, false, MessageCode::ErrValidation, true,
                           platform::TrayImage::Unlinked, "Please log in.", false},
        RefreshFailureCase{"LinkInvalid", ErrLinkInvalid, false, MessageCode::ErrValidation, true,
                           platform::TrayImage::Unlinked, "Please log in.", false},
        RefreshFailureCase{"ServerError", ErrServer, true, MessageCode::ErrServer, true, platform::TrayImage::Normal,
                           "Standby for reception...", true},
        RefreshFailureCase{"Unexpected", AppError::unexpected("broken answer"), true, MessageCode::ErrUnexpected,
                           false, platform::TrayImage::Normal, "Standby for reception...", true}),
    [](const ::testing::TestParamInfo<RefreshFailureCase>& info) { return std::string(info.param.name); });

TEST(StartUp, AnInstalledUpdateEndsTheRunBeforeTheSignInIsTouched) {
  ShellWorld world;
  world.signed_in();
  world.update_outcome = update::StartupUpdateOutcome::Installed;
  // The capture has to exist before start(), since the line it looks for is written during the
  // start.
  const testing::LogCapture log("app");
  world.start();

  EXPECT_NE(log.text().find("info Update installed on Windows. Exiting app and delegating relaunch to NSIS.\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(world.host->exit_code(), 0);
  EXPECT_TRUE(world.app->update_installed());
  // The update check is the last step on record: neither the tray nor the watcher was made after
  // it.
  EXPECT_EQ(world.steps.back(), "startup_update_check");
  EXPECT_FALSE(called(*world.credentials, "refresh_token"));
}

// After the update is installed, this version only runs its loop out: the link of its start goes to
// the new version, and nothing that waited or arrives since is run.
TEST(StartUp, AnInstalledUpdateLeavesLinksAndQueuedCommandsToTheNewVersion) {
  ShellWorld world;
  world.credentials->file = testing::stored_credentials(std::nullopt, std::nullopt, std::nullopt, "verifier-1");
  world.credentials->pending = PendingSignIn{"nonce-1", now_in_seconds()};
  world.update_outcome = update::StartupUpdateOutcome::Installed;
  bool page_command_ran = false;
  // The hook runs during the start, before the outcome of the update is known, so the page command
  // is already queued when the installed update ends the run. Its reply callback would set the
  // flag if the command were carried out.
  world.before_update_check = [&] {
    world.app->dispatch(platform::PageMessage{.window_label = "main",
                                              .page_url = "app://localhost/index.html",
                                              .text = R"({"cmd": "get_translation", "args": {}})"},
                        [&](TextResult<nlohmann::json>) { page_command_ran = true; });
  };
  world.start({"/opt/tarvo/zarorarodozevuv-tarvo", kPendingSignInLink});
  world.app->on_second_instance({"/opt/tarvo/zarorarodozevuv-tarvo", kPendingSignInLink});
  world.settle();

  // The link from the start is kept for the caller to pass on instead of being used here. That the
  // sign-in stayed untouched shows in the two last checks: nobody is logged in and no id token
  // reached the internal API.
  EXPECT_EQ(world.app->unused_sign_in_link(), kPendingSignInLink);
  EXPECT_FALSE(page_command_ran);
  EXPECT_EQ(std::count(world.windows->calls.begin(), world.windows->calls.end(), "show main"), 0);
  EXPECT_FALSE(world.credentials->is_logged_in());
  EXPECT_TRUE(world.internal_api->id_tokens.empty());
}

TEST(StartUp, ALinkHandedOverByThePreviousVersionIsTaken) {
  ShellWorld world;
  // Only a verifier is stored, with no sign-in yet, so being logged in at the end can come only
  // from the link. The start itself gets no arguments, which leaves the handed-over link as the
  // one source.
  world.credentials->file = testing::stored_credentials(std::nullopt, std::nullopt, std::nullopt, "verifier-1");
  world.credentials->pending = PendingSignIn{"nonce-1", now_in_seconds()};
  world.handed_over_link = kPendingSignInLink;
  world.start();
  world.settle();
  EXPECT_TRUE(world.credentials->is_logged_in());
  EXPECT_FALSE(world.handed_over_link) << "taken once";
  EXPECT_EQ(world.app->unused_sign_in_link(), std::nullopt);
}

// The start ended before it built a store: it shows the message of `key`, touches no temporary
// folder, even at its exit, and ends with `exit_code` once the user has read the message.
void expect_start_ended_before_the_stores(ShellWorld& world, std::string_view key, int exit_code) {
  ASSERT_EQ(world.dialogs->shown.size(), 1U);
  EXPECT_EQ(world.dialogs->shown[0].text, testing::english_text(key));
  EXPECT_EQ(world.steps, (Strings{"make_ui", "init_process"})) << "no store was built";
  EXPECT_FALSE(world.host->exit_code()) << "still waiting for the user";
  // The exit comes while the dialog is still open. An instance that never became the engine must
  // not clear the temporary folder even then, because the running engine may be using it.
  world.app->on_exit();
  EXPECT_EQ(world.files->temp_dir_clears, 0);
  // Closing the dialog plays the user who has read the message; the exit code appears only now.
  world.dialogs->close_all();
  EXPECT_EQ(world.host->exit_code(), exit_code);
}

// Two sessions of one user (two session buses, so the single-instance guard does not meet): the
// one download engine is the instance that holds the lock in the user's folder.
TEST(StartUp, AnInstanceInAnotherSessionEndsWithItsMessageAndTouchesNothing) {
  const auto folder = testing::unique_temp_dir("tarvo_engine_lock");
  std::filesystem::create_directories(folder);
  {
    // The inner block ends the engine's life: both worlds are destroyed at its brace, which frees
    // the lock for the next start. The counts are kept per world, so the engine goes from 1 at its
    // start to 2 at its exit while the other instance stays at 0.
    ShellWorld engine;
    engine.engine_lock_file = folder / "engine.lock";
    engine.start();
    EXPECT_EQ(engine.files->temp_dir_clears, 1);

    ShellWorld other;
    other.engine_lock_file = folder / "engine.lock";
    other.start();
    expect_start_ended_before_the_stores(other, "MSG_RUNNING_ELSEWHERE", 0);

    engine.app->on_exit();
    EXPECT_EQ(engine.files->temp_dir_clears, 2);
  }
  // The engine has ended: the next start is the engine.
  ShellWorld next;
  next.engine_lock_file = folder / "engine.lock";
  next.start();
  EXPECT_TRUE(next.dialogs->shown.empty());
  EXPECT_EQ(next.files->temp_dir_clears, 1);
  std::filesystem::remove_all(folder);
}

// A lock that cannot be taken at all does not make this instance an engine: two engines without
// the lock would each rewrite the download history over the other's.
TEST(StartUp, AnEngineLockThatCannotBeTakenEndsTheStartWithoutAnEngine) {
  const auto folder = testing::unique_temp_dir("tarvo_engine_lock");
  // Creates a directory at the very path of the lock file, so it cannot be opened as a file for
  // locking. The second case fails differently: its parent folder does not exist, so no file can
  // be created there.
  std::filesystem::create_directories(folder / "folder-at-the-name" / "engine.lock");
  const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
      {"a folder at its name", folder / "folder-at-the-name" / "engine.lock"},
      {"a missing folder", folder / "missing" / "engine.lock"},
  };
  for (const auto& [name, lock_file] : cases) {
    SCOPED_TRACE(name);
    ShellWorld world;
    world.engine_lock_file = lock_file;
    world.start();
    // The exit code separates the two endings: 1 for a lock that cannot be taken at all, 0 when
    // another instance simply holds it.
    expect_start_ended_before_the_stores(world, "MSG_ERR_UNEXPECTED", 1);
  }
  std::filesystem::remove_all(folder);
}

TEST(StartUp, OfflineUpdateCheckGoesOn) {
  ShellWorld world;
  // Being offline is an ordinary outcome, not an error: the start carries on to its last step, in
  // contrast to the failed check, which ends the program.
  world.update_outcome = update::StartupUpdateOutcome::SkippedOffline;
  world.start();
  EXPECT_EQ(world.steps.back(), "watcher");
  EXPECT_FALSE(world.host->exit_code());
}

TEST(StartUp, AFailedUpdateCheckShowsTheErrorAndEndsOnlyOnceTheUserHasReadIt) {
  ShellWorld world;
  world.update_outcome = std::unexpected(std::string("check update failed: 404"));
  world.start();

  ASSERT_EQ(world.dialogs->shown.size(), 1U);
  // The user gets the general communication message; the raw text with the 404 does not appear in
  // the dialog.
  EXPECT_EQ(world.dialogs->shown[0].text, testing::english_text("MSG_ERR_COMMUNICATION"));
  EXPECT_EQ(world.dialogs->shown[0].kind, platform::DialogKind::Error);
  EXPECT_FALSE(world.host->exit_code()) << "still waiting for the user";
  EXPECT_EQ(world.steps.back(), "startup_update_check");

  world.dialogs->close_all();
  EXPECT_EQ(world.host->exit_code(), 1);
}

TEST(StartUp, ATrayThatCannotBeBuiltEndsTheProgram) {
  ShellWorld world;
  world.tray_failure = "no status notifier host";
  world.start();
  // The exit code is already set when start() returns, with no dialog to close first, unlike after
  // a failed update check.
  EXPECT_EQ(world.host->exit_code(), 1);
}

TEST(StartUp, FirstLaunchAsksWhetherToStartWithTheSession) {
  for (const bool answer : {true, false}) {
    ShellWorld world;
    world.settings->ensure_result = true;
    world.dialogs->answer_yes = answer;
    // Autostart begins as the opposite of the answer, so both answers have to change it. With the
    // answer yes it goes from off to on, with no from on to off; a start that ignored the answer
    // would fail in both rounds.
    world.autostart->enabled = !answer;
    world.start();
    EXPECT_EQ(world.dialogs->questions, Strings{testing::english_text("MSG_FIRST_LAUNCH")});
    EXPECT_EQ(world.autostart->enabled, answer);
  }
  // This world leaves ensure_result as it is, which makes it a later launch: no question is asked.
  ShellWorld later;
  later.start();
  EXPECT_TRUE(later.dialogs->questions.empty());
}

TEST(StartUp, ASignInLinkThatCompletesBeforeTheTrayExistsStartsTheMonitorWhenTheTrayDoes) {
  ShellWorld world;
  // The user started a sign-in before the program started again; the settings were saved after an
  // earlier sign-in.
  world.credentials->file = testing::stored_credentials(std::nullopt, std::nullopt, std::nullopt, "verifier-1");
  world.credentials->pending = PendingSignIn{"nonce-1", now_in_seconds()};
  FolderSetting saved_before;
  // With the initial settings marked as saved, the sign-in may start the monitor straight away.
  // Without this it would wait for the user's first settings, as the second-start test shows, and
  // no start would be pending.
  saved_before.initial_login_settings_saved = true;
  world.settings->folder_setting = saved_before;

  bool pending_before_tray = false;
  // Reads the flag inside the hook because it is short-lived: it is set when the sign-in completes
  // and has been cleared again by the time the tray is up and the monitor has run.
  world.before_tray = [&] {
    world.settle();  // the sign-in from the link ends while the tray does not exist yet
    pending_before_tray = world.app->state()->flags->monitor_start_pending.load();
  };
  world.start({"/opt/tarvo/zarorarodozevuv-tarvo", kPendingSignInLink, "zarorarodozevuv.tarvo://ignored"});

  EXPECT_TRUE(pending_before_tray) << "the start waited for the tray";
  EXPECT_TRUE(world.runs->wait_for_runs(1));
  EXPECT_FALSE(world.app->state()->flags->monitor_start_pending);
  EXPECT_FALSE(world.app->state()->flags->awaiting_initial_settings);
}

TEST(StartUp, ASecondStartHandsEveryArgumentToTheSignInLinkHandler) {
  ShellWorld world;
  world.credentials->file = testing::stored_credentials(std::nullopt, std::nullopt, std::nullopt, "verifier-1");
  world.credentials->pending = PendingSignIn{"nonce-1", now_in_seconds()};
  world.start();
  world.settle();
  // Drops the window calls made by the first start, so that the comparison below covers the second
  // start alone.
  world.windows->calls.clear();

  world.app->on_second_instance({"/opt/tarvo/zarorarodozevuv-tarvo", "--verbose", kPendingSignInLink});
  world.settle();

  // Only the link counts: it brings the settings window forward and completes the sign-in.
  EXPECT_EQ(world.windows->calls, (Strings{"unminimize main", "show main", "focus main", "attention main"}));
  EXPECT_TRUE(world.credentials->is_logged_in());
  EXPECT_TRUE(world.app->state()->flags->awaiting_initial_settings) << "settings were never saved";
  EXPECT_EQ(world.tray->image(), platform::TrayImage::Normal);
  EXPECT_EQ(world.tray->menu().at(3).id, "logout");
}

TEST(WindowRules, ClosingOrMinimisingAWindowHidesItAndTheProgramGoesOn) {
  ShellWorld world;
  world.start();
  ASSERT_TRUE(world.windows->show("main"));

  ASSERT_TRUE(world.windows->request_close("main"));
  EXPECT_TRUE(world.windows->exists("main"));
  EXPECT_FALSE(world.windows->windows.at("main").visible);

  // Shows the window again first; otherwise it would still be hidden from the close and the check
  // after minimising would prove nothing.
  ASSERT_TRUE(world.windows->show("main"));
  ASSERT_TRUE(world.windows->minimize("main"));
  EXPECT_FALSE(world.windows->windows.at("main").visible);
  EXPECT_FALSE(world.host->exit_code());
}

TEST(RunEvents, TheEndOfTheRunRemovesTheTemporaryDownloadFolder) {
  ShellWorld world;
  world.start();
  // The start has already cleared the folder, so the exit is measured as one more than the count
  // at this point.
  const int at_start = world.files->temp_dir_clears;
  world.app->on_exit();
  EXPECT_EQ(world.files->temp_dir_clears, at_start + 1);
}

// A run from the tray that is between two passes when the program ends: the watcher stops while
// the run still goes (no event can start another), then the run ends through its stop signal and
// its thread is joined, and only then is the temporary folder removed.
TEST(RunEvents, TheEndOfTheRunStopsTheWatcherThenTheDownloadInProgressThenRemovesTheTemporaryFolder) {
  const testing::LogCapture log("usecase::download_usecase");
  ShellWorld world;
  world.signed_in(/*settings_saved_since=*/false);  // no unattended run
  world.runs->let_through();
  // One device with one listed image gives the first pass something to record; the run then enters
  // its wait for new images, which is where the exit has to find it.
  world.storage->devices = std::vector<std::string>{"CAM"};
  world.storage->objects["CAM"] = {testing::listed_image("CAM", "20240101", "01", "IMG.JPG")};
  // Optionals tell a hook that never ran from one that read false or 0: an empty optional equals
  // neither expected value, so a missing watcher stop fails the checks below.
  std::optional<bool> running_when_the_watcher_stopped;
  std::optional<int> temp_dir_clears_when_the_watcher_stopped;
  auto hooks = world.hooks();
  hooks.stop_system_event_watcher = [&] {
    running_when_the_watcher_stopped = world.app->state()->download_usecase->is_running();
    temp_dir_clears_when_the_watcher_stopped = world.files->temp_dir_clears;
  };
  // The app is built again here because the changed hooks have to be passed to its constructor;
  // on_started() is then called directly in place of the world's start().
  world.app = std::make_unique<App>(world.services(), std::move(hooks),
                                    load_user_language(testing::FixedDisplayLanguage("en-GB"), std::nullopt),
                                    Strings{"/opt/tarvo/zarorarodozevuv-tarvo"});
  world.app->on_started();

  command::handle_tray_menu_event(world.context(), "download_images");
  // Waits until the run is inside its one-minute pause. Without this the exit could hit the middle
  // of the pass, and the log line about the canceled wait would be missing.
  ASSERT_TRUE(world.monitor_sleeper->wait_for_sleeps(1));
  ASSERT_EQ(world.monitor_sleeper->sleeps().back(), std::chrono::minutes(1)) << "the wait after the pass";
  EXPECT_EQ(world.history->recorded.size(), 1u);

  world.app->on_exit();
  EXPECT_EQ(running_when_the_watcher_stopped, true);
  // The 1 is the clearing at the start. It becomes 2 only after the run has ended, so the folder
  // is not removed under a download.
  EXPECT_EQ(temp_dir_clears_when_the_watcher_stopped, 1);
  EXPECT_FALSE(world.app->state()->download_usecase->is_running());
  EXPECT_FALSE(world.app->download_left_running());
  EXPECT_EQ(world.files->temp_dir_clears, 2);
  EXPECT_THAT(log.text(), ::testing::HasSubstr("Download canceled during no-new-images wait"));
  EXPECT_THAT(log.text(), ::testing::HasSubstr("Download execution finished"));
  EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("did not end")));
  // Nothing starts a run once the program is ending.
  command::handle_tray_menu_event(world.context(), "download_images");
  world.settle();
  EXPECT_EQ(world.runs->runs(), 1);
}

}  // namespace
}  // namespace tarvo::app
