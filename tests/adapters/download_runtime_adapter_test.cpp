/*
 * Tests the adapter through which a download run reaches the tray, dialogs, restart and update
 * check. Each test calls the adapter and then compares the calls recorded by a fake shell, which
 * can also be told to refuse a tray update, a dialog or a task for the UI thread. Work meant for
 * that thread is queued in the fake until run_ui is called, so the tests can tell a request from
 * its execution. The sign-in state comes from a credential fake and matters only when no message
 * is given.
 */
#include "adapters/download_runtime_adapter.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/download_fakes.hpp"
#include "support/fake_shell.hpp"
#include "support/sign_in_fakes.hpp"
#include "usecase/repository/translation_repository.hpp"
#include "usecase/translated_messages.hpp"

namespace tarvo {
namespace {

using testing::FakeCredentialRepository;
using testing::FakeShell;
using Strings = std::vector<std::string>;

class DownloadRuntimeAdapterTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<FakeCredentialRepository> credentials_ = std::make_shared<FakeCredentialRepository>();
  TextResult<bool> update_result_ = false;
  int update_checks_ = 0;
  // The callback reads update_result_ when it is called, so a test can change the outcome after
  // construction. The shell and credentials are passed in here and must be declared above.
  DownloadRuntimeAdapter adapter_{shell_, credentials_,
                                  [this] {
                                    ++update_checks_;
                                    return update_result_;
                                  },
                                  testing::english_translator()};
};

struct TooltipCase {
  MessageCode code;
  std::string image;
  std::string tooltip;  // the en-GB text
};

// GoogleTest finds this function by argument lookup and uses it to show a case by its code name
// instead of its raw bytes.
void PrintTo(const TooltipCase& c, std::ostream* out) { *out << message_code_name(c.code); }

class TooltipForMessage : public DownloadRuntimeAdapterTest, public ::testing::WithParamInterface<TooltipCase> {};

TEST_P(TooltipForMessage, ShowsTheStatusOfTheMessagesCode) {
  const TooltipCase& c = GetParam();
  adapter_.update_tooltip_for_status(testing::english_message(c.code, true));
  EXPECT_EQ(shell_->calls(), Strings{"update_tray_icon_and_tooltip " + c.image + " " + c.tooltip});
  EXPECT_TRUE(credentials_->calls().empty()) << "a message decides without the sign-in state";
}

// Written out instead of looked up by key, so a change to the English wording also fails these
// cases.
const std::string kNormal = "Standby for reception...";
const std::string kOffline = "Cannot recognize network connection.";
const std::string kUnlink = "Please log in.";
const std::string kMaintenance = "Failed to connect to the server.";
const std::string kDiskFull = "Insufficient disk space on the computer.";
const std::string kErrDownload = "Failed to import images.";

// Two codes leave the tray normal and three ask for a sign-in. Offline, disk full and the two
// server failures have alert texts of their own. The remaining codes share the download error,
// even those such as FirstLaunch that report no failed download.
INSTANTIATE_TEST_SUITE_P(
    EveryCode, TooltipForMessage,
    ::testing::Values(TooltipCase{MessageCode::DownloadComplete, "normal", kNormal},
                      TooltipCase{MessageCode::DownloadZero, "normal", kNormal},
                      TooltipCase{MessageCode::ErrDownload, "alert", kErrDownload},
                      TooltipCase{MessageCode::ErrOffline, "alert", kOffline},
                      TooltipCase{MessageCode::ErrLinkInvalid, "unlinked", kUnlink},
                      TooltipCase{MessageCode::ErrServer, "alert", kMaintenance},
                      TooltipCase{MessageCode::ErrCommunication, "alert", kMaintenance},
                      TooltipCase{MessageCode::ErrCertificate, "alert", kErrDownload},
                      TooltipCase{MessageCode::ErrUnlink, "unlinked", kUnlink},
                      TooltipCase{MessageCode::ErrValidation, "unlinked", kUnlink},
                      TooltipCase{MessageCode::InitialAccessComplete, "alert", kErrDownload},
                      TooltipCase{MessageCode::ErrSettingsLoad, "alert", kErrDownload},
                      TooltipCase{MessageCode::CancelRestart, "alert", kErrDownload},
                      TooltipCase{MessageCode::ErrRestart, "alert", kErrDownload},
                      TooltipCase{MessageCode::ErrHelpNotFound, "alert", kErrDownload},
                      TooltipCase{MessageCode::FirstLaunch, "alert", kErrDownload},
                      TooltipCase{MessageCode::TransFolderNotSupport, "alert", kErrDownload},
                      TooltipCase{MessageCode::TransFolderNotAccess, "alert", kErrDownload},
                      TooltipCase{MessageCode::TransFolderTooLong, "alert", kErrDownload},
                      TooltipCase{MessageCode::ErrDiskFull, "alert", kDiskFull},
                      TooltipCase{MessageCode::ErrUnexpected, "alert", kErrDownload},
                      TooltipCase{MessageCode::ErrRetry, "alert", kErrDownload}),
    [](const ::testing::TestParamInfo<TooltipCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in the names of cases and advises
      // against underscores, so a code named A_B becomes AB. The shortened names must stay
      // distinct.
      std::string name;
      for (const char c : message_code_name(info.param.code)) {
        if (c != '_') name += c;
      }
      return name;
    });

TEST_F(DownloadRuntimeAdapterTest, WithoutAMessageTheSignInStateDecides) {
  adapter_.update_tooltip_for_status(std::nullopt);
  credentials_->file = testing::stored_credentials("token", "code", "1", std::nullopt);
  adapter_.update_tooltip_for_status(std::nullopt);
  // A stored entry with an empty token counts as signed out, so the presence of the file alone
  // does not decide.
  credentials_->file = testing::stored_credentials("", "code", "1", std::nullopt);
  adapter_.update_tooltip_for_status(std::nullopt);
  EXPECT_EQ(shell_->calls(), (Strings{"update_tray_icon_and_tooltip unlinked " + kUnlink,
                                      "update_tray_icon_and_tooltip normal " + kNormal,
                                      "update_tray_icon_and_tooltip unlinked " + kUnlink}));
}

TEST_F(DownloadRuntimeAdapterTest, ATrayThatCannotBeUpdatedIsNoFailureOfTheRun) {
  // The fake records the call although it fails. One entry shows that the update was tried and not
  // repeated, and the caller gets no error from it.
  shell_->tray_failure = "lock tray failed: gone";
  adapter_.update_tooltip_for_status(testing::english_message(MessageCode::ErrDiskFull, false));
  EXPECT_EQ(shell_->calls().size(), 1u);
}

TEST_F(DownloadRuntimeAdapterTest, TheStatusTableGivesEachStatusItsImageAndTooltipKey) {
  const std::pair<TrayStatus, TrayStatusLook> table[] = {
      {TrayStatus::Normal, {TrayImage::Normal, "TOOL_TIP_STATUS_NORMAL"}},
      {TrayStatus::SignedOut, {TrayImage::Unlinked, "TOOL_TIP_STATUS_UNLINK"}},
      {TrayStatus::Downloading, {TrayImage::Downloading1, "TOOL_TIP_STATUS_DOWNLOADING"}},
      {TrayStatus::Maintenance, {TrayImage::Alert, "TOOL_TIP_STATUS_MAINTENANCE"}},
      {TrayStatus::Offline, {TrayImage::Alert, "TOOL_TIP_STATUS_OFFLINE"}},
      {TrayStatus::DiskFull, {TrayImage::Alert, "TOOL_TIP_STATUS_DISK_FULL"}},
      {TrayStatus::DownloadError, {TrayImage::Alert, "TOOL_TIP_STATUS_ERR_DOWNLOAD"}},
  };
  for (const auto& [status, look] : table) {
    EXPECT_EQ(tray_status_look(status), look) << look.tooltip_key;
    EXPECT_NE(testing::english_text(look.tooltip_key), look.tooltip_key) << "the built-in table has the key";
  }
  // Frames 1 to 4 have their own images; 0, 5 and 255, the largest value of the type, fall back to
  // the first. The table holds int because a std::uint8_t would be printed as a character in a
  // failure message.
  const std::pair<int, TrayImage> frames[] = {{0, TrayImage::Downloading1}, {1, TrayImage::Downloading1},
                                              {2, TrayImage::Downloading2}, {3, TrayImage::Downloading3},
                                              {4, TrayImage::Downloading4}, {5, TrayImage::Downloading1},
                                              {255, TrayImage::Downloading1}};
  for (const auto& [frame, image] : frames) {
    EXPECT_EQ(downloading_frame(static_cast<std::uint8_t>(frame)), image) << frame;
  }
}

TEST_F(DownloadRuntimeAdapterTest, RunsAtMostOneAnimationAndStopsItOnce) {
  adapter_.stop_tray_animation();  // none runs: nothing happens
  EXPECT_TRUE(shell_->calls().empty());

  adapter_.start_tray_animation();
  adapter_.start_tray_animation();  // leaves the first one running
  EXPECT_EQ(shell_->animations_started(), 1);
  EXPECT_EQ(shell_->animations_running(), 1);

  adapter_.stop_tray_animation();
  EXPECT_EQ(shell_->animations_running(), 0) << "stop waits for the frame thread";
  adapter_.stop_tray_animation();
  EXPECT_EQ(shell_->calls(), Strings{"start_tray_animation"}) << "stopping leaves the last frame in place";

  // Stopping must leave the adapter ready for another start, so the count of started animations
  // rises to 2 here.
  adapter_.start_tray_animation();  // the next run gets a new animation
  EXPECT_EQ(shell_->animations_started(), 2);
  adapter_.stop_tray_animation();
  EXPECT_EQ(shell_->animations_running(), 0);
}

TEST_F(DownloadRuntimeAdapterTest, ConcurrentStartsStartOneAnimation) {
  std::vector<std::thread> starters;
  // All eight threads may find no animation running, so checking and starting have to be one step;
  // otherwise more than one could start.
  for (int i = 0; i < 8; ++i) starters.emplace_back([this] { adapter_.start_tray_animation(); });
  for (auto& starter : starters) starter.join();
  EXPECT_EQ(shell_->animations_started(), 1);
  adapter_.stop_tray_animation();
  EXPECT_EQ(shell_->animations_running(), 0);
}

TEST_F(DownloadRuntimeAdapterTest, AnAdapterThatEndsStopsItsAnimation) {
  {
    // A separate adapter in an inner scope, because its destructor has to run before the
    // expectation. The fixture's adapter_ outlives the test body.
    DownloadRuntimeAdapter adapter(shell_, credentials_, [] { return false; }, testing::english_translator());
    adapter.start_tray_animation();
  }
  EXPECT_EQ(shell_->animations_running(), 0);
}

TEST_F(DownloadRuntimeAdapterTest, TheRestartIsHandedToTheUiThreadAndReturnsAtOnce) {
  // Success means only that the task was accepted; the restart itself is recorded once run_ui has
  // executed it.
  ASSERT_TRUE(adapter_.schedule_restart());
  EXPECT_EQ(shell_->calls(), Strings{"run_on_ui_thread"}) << "nothing restarted yet";
  EXPECT_EQ(shell_->run_ui(), 1u);
  EXPECT_EQ(shell_->calls().back(), "restart_application");

  // When the queue refuses the task, the adapter returns the reason behind its own prefix, and
  // nothing is left for run_ui to execute.
  shell_->ui_thread_refusal = "event loop closed";
  const auto refused = adapter_.schedule_restart();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to schedule restart on main thread: event loop closed");
  EXPECT_EQ(shell_->run_ui(), 0u);
}

TEST_F(DownloadRuntimeAdapterTest, MenuRebuildsAreRequestedAndNotWaitedFor) {
  adapter_.on_download_started();
  adapter_.on_download_finished();
  EXPECT_EQ(shell_->calls(), (Strings{"refresh_tray_menu", "refresh_tray_menu"}));
  // Two requests stay two tasks; they are not merged. The rebuild is recorded only when its task
  // runs.
  EXPECT_EQ(shell_->pending_ui_tasks(), 2u) << "both returned before their rebuild ran";
  shell_->run_ui();
  EXPECT_EQ(shell_->calls().back(), "tray menu rebuilt");
}

TEST_F(DownloadRuntimeAdapterTest, UpdateCheckAndMessagesPassThroughUnchanged) {
  // All three outcomes are covered: update needed, not needed and check failed. The error text
  // comes back without an added prefix, unlike that of a refused restart.
  for (const TextResult<bool>& outcome : {TextResult<bool>(true), TextResult<bool>(false),
                                          TextResult<bool>(std::unexpected("check update failed before download: x"))}) {
    update_result_ = outcome;
    EXPECT_EQ(adapter_.check_mandatory_update_before_download(), outcome);
  }
  // One check for each call, so no earlier answer is reused.
  EXPECT_EQ(update_checks_, 3);

  const MessageObject message = testing::english_message(MessageCode::ErrOffline, false);
  ASSERT_TRUE(adapter_.show_message(message));
  EXPECT_EQ(shell_->messages(), std::vector<MessageObject>{message});
  // A dialog that cannot be shown is reported to the caller, whereas a failed tray update is not.
  shell_->dialog_failure = "no dialog";
  EXPECT_EQ(adapter_.show_message(message), TextResult<void>(std::unexpected("no dialog")));
}

}  // namespace
}  // namespace tarvo
