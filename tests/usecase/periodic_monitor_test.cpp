// The periodic monitor with a sleeper that waits until the test lets time pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "support/download_fakes.hpp"
#include "support/thread_gate.hpp"
#include "usecase/download_usecase.hpp"
#include "util/log.hpp"

namespace tarvo {
namespace {

using namespace std::chrono;
using testing::DownloadWorld;
using Gate = testing::ThreadGate;

// Holds the thread that writes `line` to the use case's log until the test opens the gate.
class LogLineGate {
 public:
  // Make the gate before any thread can log here: spdlog does not guard a logger's sink list
  // against a change during logging.
  explicit LogLineGate(std::string line)
      : logger_(log::get("usecase::download_usecase")), sink_(std::make_shared<Sink>(std::move(line))) {
    logger_->sinks().push_back(sink_);
  }
  ~LogLineGate() {
    // Opened before the sink is removed, so a thread still held at the line is let go even when a
    // failed assertion ends the test early.
    open();
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogLineGate(const LogLineGate&) = delete;
  LogLineGate& operator=(const LogLineGate&) = delete;

  // Waits (up to a generous limit) until a thread holds at the line.
  bool wait_until_reached() { return sink_->wait_until_reached(); }
  void open() { sink_->gate.open(); }

 private:
  // null_mutex keeps base_sink from holding a real lock around sink_it_. With a std::mutex, one
  // thread held at the gate would also block every other thread that logs through this sink.
  class Sink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
   public:
    explicit Sink(std::string line) : line_(std::move(line)) {}
    Gate gate;
    bool wait_until_reached() {
      std::unique_lock lock(mutex_);
      // Returns at once if the line was already written, and false if 20 seconds pass without it.
      return changed_.wait_for(lock, 20s, [this] { return reached_; });
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      // Other lines pass straight through. The payload is a view with a length and need not end in
      // a null character, so it is compared by size.
      if (std::string_view(message.payload.data(), message.payload.size()) != line_) return;
      {
        // The lock must end before gate.pass(). Held across it, wait_until_reached() could not
        // take the mutex again, and the test would never get to open the gate.
        const std::lock_guard lock(mutex_);
        reached_ = true;
      }
      changed_.notify_all();
      gate.pass();
    }
    void flush_() override {}

   private:
    const std::string line_;
    // This real mutex guards reached_ and hides the null mutex of the same name in base_sink.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
  };

  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

class PeriodicMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { usecase_ = world_.usecase(sleeper_); }
  // The sleeper lets no time pass by itself, so a monitor left over from the test has to be
  // stopped while the world it uses still exists.
  void TearDown() override { usecase_->stop_periodic_monitoring(); }

  DownloadWorld world_;
  // Time passes for the monitor only through elapse(). wait_for_sleeps(n) counts the waits begun
  // since the start of the test, across all monitors.
  std::shared_ptr<testing::GatedSleeper> sleeper_ = std::make_shared<testing::GatedSleeper>();
  std::shared_ptr<DownloadUsecase> usecase_;
};

TEST_F(PeriodicMonitorTest, TwoStartsMakeOneMonitorWithTheFirstIntervalAndItRunsWhenTheIntervalPasses) {
  usecase_->start_periodic_monitoring(1800s);
  usecase_->start_periodic_monitoring(60s);
  // The update check stands for a run in these tests: one waiting monitor and no check means that
  // nothing has run yet.
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  EXPECT_EQ(world_.runtime->update_checks(), 0);
  sleeper_->elapse();
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));
  // Both waits use 1800s, so the second start neither replaced the interval nor added a monitor
  // with 60s.
  EXPECT_EQ(sleeper_->sleeps(), (std::vector<milliseconds>{1800s, 1800s}));
  EXPECT_EQ(world_.runtime->update_checks(), 1);
}

TEST_F(PeriodicMonitorTest, KicksBeforeAStartAndAfterAStopAreRefused) {
  const TextResult<void> not_started = std::unexpected(std::string("periodic monitoring is not started"));
  EXPECT_EQ(usecase_->kick_periodic_monitoring(), not_started);
  usecase_->stop_periodic_monitoring();  // no monitor: only the flag
  EXPECT_TRUE(usecase_->stop_requested());
  // Neither a new start nor the end of a stop clears the flag, and a monitor that finds it set
  // ends at its first kick.
  usecase_->clear_stop_requested();
  usecase_->start_periodic_monitoring(1800s);
  EXPECT_TRUE(usecase_->kick_periodic_monitoring());
  usecase_->stop_periodic_monitoring();
  EXPECT_EQ(usecase_->kick_periodic_monitoring(), not_started);
}

TEST_F(PeriodicMonitorTest, AKickRunsAtOnceAndTheIntervalStartsAgainAfterTheRun) {
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
  // Nothing calls elapse() here, so the run came from the kick alone. The second wait is again the
  // full interval, not what was left of the first.
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));
  EXPECT_EQ(sleeper_->sleeps().back(), 1800s);
  EXPECT_EQ(world_.runtime->update_checks(), 1);
}

TEST_F(PeriodicMonitorTest, KicksDuringARunEachGiveOneMoreRunAfterIt) {
  Gate gate;
  // The check is counted before this hook blocks, so the test can see the run begin and hold it
  // there.
  world_.runtime->during_update_check = [&] { gate.pass(); };
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  gate.open();
  // One held run and three queued kicks make 1 + 3 = 4 checks; the kicks are not merged into one.
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(4));
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));
  EXPECT_EQ(world_.runtime->update_checks(), 4);
}

TEST_F(PeriodicMonitorTest, AKickDuringAManualRunIsUsedUp) {
  Gate gate;
  world_.runtime->during_update_check = [&] { gate.pass(); };
  // The manual run needs its own thread, because it stays at the gate inside its update check
  // until the test opens it.
  std::thread manual([this] { EXPECT_TRUE(usecase_->run_download(true)); });
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));  // the monitor's run was refused and it waits again
  gate.open();
  manual.join();
  // The refused run is not made up for after the manual one ends, so the count stays at 1.
  EXPECT_EQ(world_.runtime->update_checks(), 1);
}

TEST_F(PeriodicMonitorTest, AStopDuringTheWaitBetweenEmptyPassesEndsTheRunAtOnceWithoutAMessage) {
  world_.storage->devices = std::vector<std::string>{"CAM"};
  world_.storage->objects["CAM"] = {testing::listed_image("CAM", "20240101", "01", "IMG.JPG")};
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));
  // This second wait belongs to the run, not to the monitor: after a pass that finds nothing new,
  // the run waits 60s in the same sleeper before it looks again.
  EXPECT_EQ(sleeper_->sleeps().back(), 60s);

  usecase_->stop_periodic_monitoring();
  // The stop returns only after the run has ended, so the state can be read without waiting. The
  // photo from the first pass stays recorded.
  EXPECT_FALSE(usecase_->is_running());
  EXPECT_EQ(world_.history->recorded.size(), 1u);
  EXPECT_TRUE(world_.runtime->messages().empty());
  // Kept in one variable because both iterators below must come from the same vector.
  const auto events = world_.runtime->events();
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"tooltip none", "finished"}));
}

TEST_F(PeriodicMonitorTest, AFlagClearedByAStaleHandlerDuringTheStopCannotKeepTheMonitorsRunGoing) {
  world_.storage->devices = std::vector<std::string>{"CAM"};
  world_.storage->objects["CAM"] = {testing::listed_image("CAM", "20240101", "01", "A.JPG"),
                                    testing::listed_image("CAM", "20240101", "01", "B.JPG")};
  std::thread logout;
  std::atomic<bool> logout_started{false};
  world_.storage->on_download = [&](const ImageObject& image, const StopToken*) {
    if (!image.key.ends_with("A.JPG")) return;
    // The stop waits for the run that is calling this hook, so it must be made from another
    // thread; a direct call would wait for itself.
    logout = std::thread([this] { usecase_->stop_periodic_monitoring(); });
    // Set after `logout` is assigned, so the test thread can join it once it sees the flag.
    logout_started = true;
    // Waits up to about 20 seconds for the stop to set its flag, so that the clear below falls in
    // the middle of the stop.
    for (int i = 0; i < 20'000 && !usecase_->stop_requested(); ++i) std::this_thread::sleep_for(1ms);
    usecase_->clear_stop_requested();  // a resume handler that started before the logout
  };
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
  for (int i = 0; i < 20'000 && !logout_started; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(logout_started);
  logout.join();
  // The stop aborts A's transfer; B must not start after the stale clear.
  EXPECT_TRUE(world_.history->recorded.empty());
  EXPECT_FALSE(usecase_->is_running());
}

// A sign-out (on a worker) stops the monitor and waits for its run, which is fetching a photo; a
// settings save on the UI thread starts the monitor meanwhile and must not wait for that photo.
TEST_F(PeriodicMonitorTest, AStartWhileAStopWaitsForTheMonitorsPhotoReturnsAtOnce) {
  world_.storage->devices = std::vector<std::string>{"CAM"};
  world_.storage->objects["CAM"] = {testing::listed_image("CAM", "20240101", "01", "A.JPG"),
                                    testing::listed_image("CAM", "20240101", "01", "B.JPG")};
  Gate photo;
  std::atomic<bool> photo_started{false};
  world_.storage->on_download = [&](const ImageObject& image, const StopToken*) {
    if (!image.key.ends_with("A.JPG")) return;
    photo_started = true;
    photo.pass();
  };
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  for (int i = 0; i < 20'000 && !photo_started; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(photo_started);

  std::thread sign_out([this] { usecase_->stop_periodic_monitoring(); });
  for (int i = 0; i < 20'000 && !usecase_->stop_requested(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(usecase_->stop_requested());
  // std::launch::async forces a thread of its own. A deferred task would not start until waited
  // for, and wait_for would never report it ready.
  auto settings_saved = std::async(std::launch::async, [this] {
    usecase_->clear_stop_requested();
    usecase_->start_periodic_monitoring(1800s);
  });
  // An expectation rather than an assertion, so on failure the test still opens the gate and joins
  // its threads.
  EXPECT_EQ(settings_saved.wait_for(20s), std::future_status::ready) << "the start waited for the photo";
  // The old run is still held at the photo, which shows that the start returned before the stop
  // was complete.
  EXPECT_TRUE(usecase_->is_running());
  photo.open();
  settings_saved.wait();
  sign_out.join();
  // The stop dropped the photo in flight and the run kept its stop through the clear: nothing of
  // it and no next photo is recorded.
  EXPECT_TRUE(world_.history->recorded.empty());
  // The kick reaches the monitor made by the save, since the stop ended only the earlier one.
  EXPECT_TRUE(usecase_->kick_periodic_monitoring());
}

TEST_F(PeriodicMonitorTest, AStartAfterAStopMakesANewMonitor) {
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  usecase_->stop_periodic_monitoring();
  usecase_->clear_stop_requested();
  usecase_->start_periodic_monitoring(1800s);
  // The first monitor's wait still counts, so the new monitor's first wait is number two.
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
}

TEST_F(PeriodicMonitorTest, AMonitorThatEndedByItselfClearsItsRecordSoALaterStartWorks) {
  usecase_->stop_periodic_monitoring();
  usecase_->start_periodic_monitoring(1800s);  // the stop flag is still set
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  const std::string not_started = "periodic monitoring is not started";
  // Kicks may still be accepted while the monitor is ending, so the test repeats them until one is
  // refused.
  for (int i = 0; i < 20'000 && usecase_->kick_periodic_monitoring() != std::unexpected(not_started); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(usecase_->kick_periodic_monitoring(), std::unexpected(not_started));
  // The monitor looked at the stop flag before running, so its kick led to no update check.
  EXPECT_EQ(world_.runtime->update_checks(), 0);

  usecase_->clear_stop_requested();
  usecase_->start_periodic_monitoring(1800s);
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
}

TEST_F(PeriodicMonitorTest, AStartWhileAnEndedMonitorIsStillRecordedReplacesIt) {
  // Made before the monitor starts, so the logger's sinks do not change while a monitor thread may
  // be writing.
  LogLineGate ending("Periodic monitoring ended");
  usecase_->stop_periodic_monitoring();
  usecase_->start_periodic_monitoring(1800s);  // the stop flag is still set: it ends at its first kick
  ASSERT_TRUE(sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(ending.wait_until_reached());  // its channel is closed, its thread not yet ended

  usecase_->clear_stop_requested();
  std::atomic<bool> start_returned{false};
  // On its own thread, so that a start that did wait for the old monitor could still be released
  // by opening the gate below.
  std::thread starter([&] {
    usecase_->start_periodic_monitoring(1800s);
    start_returned = true;
  });
  // The ended monitor forgot itself as its channel closed, so the start makes a new one without
  // waiting for the old thread.
  const TextResult<void> not_started = std::unexpected(std::string("periodic monitoring is not started"));
  // Ends as soon as the start returns or a kick is refused, and otherwise gives up after about 20
  // seconds.
  for (int i = 0; i < 20'000 && !start_returned && usecase_->kick_periodic_monitoring() != not_started; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ending.open();
  starter.join();
  ASSERT_TRUE(sleeper_->wait_for_sleeps(2));
  ASSERT_TRUE(usecase_->kick_periodic_monitoring());
  ASSERT_TRUE(world_.runtime->wait_for_update_checks(1));
  // No monitor may log once the gate is gone.
  usecase_->stop_periodic_monitoring();
}

}  // namespace
}  // namespace tarvo
