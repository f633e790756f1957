/*
 * Checks how messages reach the user and how the tray follows the program. A message object goes
 * to the presenter, which makes a dialog or a toast of it depending on its place; the frame adds
 * the title and the stores that a click may need. The shell owns the slot for the tray, so changes
 * fail or do nothing until a tray is set, and it runs the download animation on a thread of its
 * own.
 */
#include "app/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/message_presenter.hpp"
#include "support/shell_world.hpp"

namespace tarvo::app {
namespace {

using testing::ShellWorld;

constexpr const char* kProductName = "Roridareda ziv avozo.tarvo";

// Derives text and kind from the code, as the English program would show them, so a test chooses
// just the code and the place.
MessageObject message(MessageCode code, MessagePlace place) {
  return MessageObject{code, testing::english_text(message_key(code)), message_kind(code), place};
}

struct DialogKindCase {
  MessageKind kind;
  platform::DialogKind dialog;
};

TEST(MessagePresenter, ADialogMessageBecomesADialogOfItsKindKeyedByItsCode) {
  ShellWorld world;
  const command::ShellServices services = world.services();
  const MessageFrame frame{.title = kProductName, .stores = {}};
  // Dialogs have no counterpart for the kind None, so it is shown as Info. The code stays the same
  // in all four rounds while the kind is overridden, which proves that the icon follows the kind
  // and not the code.
  for (const auto& [kind, dialog] : {DialogKindCase{MessageKind::None, platform::DialogKind::Info},
                                     DialogKindCase{MessageKind::Info, platform::DialogKind::Info},
                                     DialogKindCase{MessageKind::Warning, platform::DialogKind::Warning},
                                     DialogKindCase{MessageKind::Error, platform::DialogKind::Error}}) {
    MessageObject shown = message(MessageCode::ErrDownload, MessagePlace::Dialog);
    shown.kind = kind;
    ASSERT_TRUE(show_message_dialog(services, frame, shown));
    EXPECT_EQ(world.dialogs->shown.back().kind, dialog);
  }
  const platform::MessageDialog& last = world.dialogs->shown.back();
  EXPECT_EQ(last.key, "MSG_ERR_DOWNLOAD") << "a second dialog of an open code stays off the screen";
  EXPECT_EQ(last.title, "Roridareda ziv avozo.tarvo");
  EXPECT_EQ(last.text, testing::english_text("MSG_ERR_DOWNLOAD"));
  EXPECT_TRUE(world.notifier->toasts.empty());
}

TEST(MessagePresenter, ANotificationMessageBecomesANotificationAndSucceedsEvenWhenItIsLost) {
  ShellWorld world;
  const command::ShellServices services = world.services();
  const Shell shell(services, kProductName, testing::english_translator());
  const MessageFrame frame = shell.message_frame();
  ASSERT_TRUE(show_message_dialog(services, frame, message(MessageCode::ErrOffline, MessagePlace::Notification)));
  ASSERT_EQ(world.notifier->toasts.size(), 1U);
  EXPECT_EQ(world.notifier->toasts[0].title, "app") << "before set-up named the program";
  EXPECT_EQ(world.notifier->toasts[0].body, testing::english_text("MSG_ERR_OFFLINE"));
  EXPECT_FALSE(world.notifier->toasts[0].on_click);
  EXPECT_TRUE(world.dialogs->shown.empty());

  // A lost notification is still reported as success, so the caller does not treat a missing
  // notification service as a failed command.
  world.notifier->failure = "no notification daemon";
  EXPECT_TRUE(show_message_dialog(services, frame, message(MessageCode::ErrOffline, MessagePlace::Notification)));
}

TEST(MessagePresenter, TheBodyIsPlainTextAndTheIconComesFromTheResources) {
  ShellWorld world;
  world.resources_dir = "/opt/tarvo/resources";
  const command::ShellServices services = world.services();
  MessageObject shown = message(MessageCode::ErrServer, MessagePlace::Notification);
  // Characters that are special in markup must arrive unchanged; escaping them here would make the
  // user see the escapes.
  shown.text = "<b>Tom & Jerry's</b>";
  show_toast_for_message(services, MessageFrame{.title = kProductName, .stores = {}}, shown);
  ASSERT_EQ(world.notifier->toasts.size(), 1U);
  EXPECT_EQ(world.notifier->toasts[0].body, "<b>Tom & Jerry's</b>") << "the notifier shows it literally";
  EXPECT_EQ(world.notifier->toasts[0].icon, std::filesystem::path("/opt/tarvo/resources/icons/app-256.png"));
}

TEST(MessagePresenter, ADownloadCompleteNotificationOpensTheImportFolderWhenClicked) {
  ShellWorld world;
  world.signed_in();
  // The folder has to exist, because a click on a path that is not an existing folder opens
  // nothing.
  const std::filesystem::path folder = std::filesystem::temp_directory_path();  // one that exists
  world.settings->folder_setting->import_folder = folder.string();
  const MessageFrame frame{.title = kProductName,
                           .stores = {.settings_repository = world.settings, .credential_repository = nullptr}};
  const command::ShellServices services = world.services();
  show_toast_for_message(services, frame, message(MessageCode::DownloadComplete, MessagePlace::Notification));
  ASSERT_EQ(world.notifier->toasts.size(), 1U);
  ASSERT_TRUE(world.notifier->toasts[0].on_click);
  // The click hands the work to the program's task pool, which the end of the program drains.
  world.notifier->toasts[0].on_click();
  // The click only queues the work, so the opener is read after the pool has run dry; earlier it
  // might still be empty.
  services.tasks->wait_idle();
  EXPECT_EQ(world.file_opener->opened, std::vector<std::filesystem::path>{folder});
}

TEST(Shell, TrayChangesBeforeTheTrayExistsReachNothing) {
  ShellWorld world;
  Shell shell(world.services(), kProductName, testing::english_translator());
  EXPECT_EQ(shell.update_tray_icon_and_tooltip(TrayImage::Normal, "x"),
            std::unexpected(std::string("tray is not built yet")));
  shell.refresh_tray_menu();  // no state yet: nothing to build
  EXPECT_TRUE(world.tray->menu().empty());
}

TEST(Shell, TrayFailuresNameTheStepThatFailed) {
  ShellWorld world;
  Shell shell(world.services(), kProductName, testing::english_translator());
  shell.tray().set(world.tray);
  world.tray->failure = "gone";
  // The error is the failed step followed by the tray's own reason: "set icon failed: " and
  // "gone".
  EXPECT_EQ(shell.update_tray_icon_and_tooltip(TrayImage::Alert, "x"), std::unexpected(std::string("set icon failed: gone")));
}

TEST(Shell, TheAnimationShowsFrameOneThenCyclesAFrameEvery800Milliseconds) {
  ShellWorld world;
  command::ShellServices services = world.services();
  auto sleeper = std::make_shared<testing::GatedSleeper>();
  services.sleeper = sleeper;
  Shell shell(services, kProductName, testing::english_translator());
  shell.tray().set(world.tray);

  TrayAnimation animation = shell.start_tray_animation();
  // Waiting for a pause to begin before ending it keeps the test in step with the animation
  // thread. The fifth pause is left open, so the thread is inside it when the stop is requested.
  for (std::size_t sleeps = 1; sleeps <= 5; ++sleeps) {
    ASSERT_TRUE(sleeper->wait_for_sleeps(sleeps));
    if (sleeps < 5) sleeper->elapse();
  }
  // Stopping waits for the thread, which sees the flag once its current pause ends.
  std::atomic<bool> stopped = false;
  // stop() blocks until the animation thread has ended, and that thread is held in a pause that
  // only this test can end. Calling it here directly would therefore hang; a second thread makes
  // the call while this one lets pauses elapse until it returns.
  std::thread stopper([&] {
    animation.stop();
    stopped = true;
  });
  while (!stopped) {
    sleeper->elapse();
    std::this_thread::yield();
  }
  stopper.join();
  // Counted once the stop has returned. Another elapsed pause must then add no image.
  const std::size_t shown = world.tray->images().size();
  sleeper->elapse();

  using enum platform::TrayImage;
  const std::vector<platform::TrayImage> images = world.tray->images();
  EXPECT_EQ(images.size(), shown) << "no frame after the stop";
  // Asks for at least six because the number of frames shown around the stop depends on timing. It
  // must be an ASSERT: with fewer images the range below would run past the end of the vector. Six
  // are enough to see the cycle close, with frame 4 followed by frame 1 and then 2.
  ASSERT_GE(images.size(), 6U);
  EXPECT_EQ(std::vector(images.begin(), images.begin() + 6),
            (std::vector{Downloading1, Downloading2, Downloading3, Downloading4, Downloading1, Downloading2}));
  EXPECT_EQ(world.tray->tooltip(), "Receiving new images...");
  for (const auto pause : sleeper->sleeps()) EXPECT_EQ(pause, std::chrono::milliseconds(800));
}

}  // namespace
}  // namespace tarvo::app
