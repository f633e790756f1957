/*
 * Checks the image and tooltip key of six tray statuses, the mapping from frame numbers to images,
 * and the order and timing of the downloading animation. The animation tests run a TrayAnimation
 * against a FakeSleeper that records the requested pauses, while the frame callback writes to a
 * FrameRecorder. They read the recorder after the animation's scope has ended, so the list of
 * frames is final by then.
 */
#include "app/tray_status.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/fake_time.hpp"

namespace tarvo::app {
namespace {

TEST(TrayStatus, EachStatusHasItsImageAndTooltipKey) {
  const std::vector<std::pair<TrayStatus, TrayLook>> table{
      {TrayStatus::Normal, {TrayImage::Normal, "TOOL_TIP_STATUS_NORMAL"}},
      {TrayStatus::SignedOut, {TrayImage::Unlinked, "TOOL_TIP_STATUS_UNLINK"}},
      {TrayStatus::Maintenance, {TrayImage::Alert, "TOOL_TIP_STATUS_MAINTENANCE"}},
      {TrayStatus::Offline, {TrayImage::Alert, "TOOL_TIP_STATUS_OFFLINE"}},
      {TrayStatus::DiskFull, {TrayImage::Alert, "TOOL_TIP_STATUS_DISK_FULL"}},
      {TrayStatus::DownloadError, {TrayImage::Alert, "TOOL_TIP_STATUS_ERR_DOWNLOAD"}},
  };
  for (const auto& [status, look] : table) {
    EXPECT_EQ(tray_look(status).image, look.image) << look.tooltip_key;
    EXPECT_EQ(tray_look(status).tooltip_key, look.tooltip_key);
  }
}

TEST(TrayStatus, DownloadingFramesTwoToFourSelectTheirImageAndAnythingElseFrameOne) {
  EXPECT_EQ(downloading_frame_image(2), TrayImage::Downloading2);
  EXPECT_EQ(downloading_frame_image(3), TrayImage::Downloading3);
  EXPECT_EQ(downloading_frame_image(4), TrayImage::Downloading4);
  // 0 and 5 lie just outside the range 1 to 4 and 255 is the largest uint8_t, so an out-of-range
  // number falls back to the first image.
  for (const std::uint8_t other : {0, 1, 5, 255}) EXPECT_EQ(downloading_frame_image(other), TrayImage::Downloading1);
}

class FrameRecorder {
 public:
  void show(std::uint8_t frame) {
    const std::lock_guard lock(mutex_);
    frames_.push_back(frame);
  }
  std::vector<int> frames() const {
    const std::lock_guard lock(mutex_);
    // Copies under the lock and widens the bytes to int, so the result compares directly with int
    // lists.
    return {frames_.begin(), frames_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> frames_;
};

TEST(TrayAnimation, ShowsFrameOneThenCyclesOneFrameEvery800Milliseconds) {
  FrameRecorder recorder;
  auto sleeper = std::make_shared<testing::FakeSleeper>();
  std::mutex gate;
  std::condition_variable stop_now;
  int sleeps = 0;
  // Stop once the thread has slept six times, so at least seven frames were shown.
  sleeper->on_sleep([&] {
    std::unique_lock lock(gate);
    if (++sleeps == 6) stop_now.notify_all();
  });
  {
    TrayAnimation animation([&](std::uint8_t frame) { recorder.show(frame); }, sleeper);
    // Declared after the animation, so the lock is released first at the end of the scope. The
    // sleep callback can then still take gate while the animation is being destroyed.
    std::unique_lock lock(gate);
    stop_now.wait(lock, [&] { return sleeps >= 6; });
  }
  const std::vector<int> frames = recorder.frames();
  ASSERT_GE(frames.size(), 7U);
  // The thread may get past the sixth sleep before it stops, so just the first seven frames are
  // compared.
  EXPECT_EQ(std::vector<int>(frames.begin(), frames.begin() + 7), (std::vector<int>{1, 2, 3, 4, 1, 2, 3}));
  for (const auto pause : sleeper->sleeps()) EXPECT_EQ(pause, std::chrono::milliseconds(800));
}

TEST(TrayAnimation, StoppingRightAfterTheStartEndsWithoutAnotherFrame) {
  FrameRecorder recorder;
  auto sleeper = std::make_shared<testing::FakeSleeper>();
  { TrayAnimation animation([&](std::uint8_t frame) { recorder.show(frame); }, sleeper); }
  // Frame 1 from the start, at most frame 2 from the thread before it saw the stop; no sleep ran
  // to its end.
  const std::vector<int> frames = recorder.frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), 1);
  EXPECT_LE(frames.size(), 2U);
  EXPECT_LE(sleeper->sleeps().size(), 1U);
}

}  // namespace
}  // namespace tarvo::app
