// The run controller on its own: the guard, each run's stop signal, the monitor's start that never
// waits, and the end of the program.
#include "usecase/run_controller.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/download_fakes.hpp"
#include "support/thread_gate.hpp"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Only a broken controller makes a test wait this long.
constexpr auto kDeadline = 20s;

using Gate = testing::ThreadGate;

// What the runs saw of their stop signal, in the order they ended.
class RunLog {
 public:
  void add(bool stopped) {
    const std::lock_guard lock(mutex_);
    stopped_.push_back(stopped);
    changed_.notify_all();
  }
  std::vector<bool> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return stopped_.size() >= count; });
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> stopped_;
};

// A run that waits for its stop signal, as a run between two passes does.
RunController::RunBody waits_for_its_stop(Sleeper& sleeper, RunLog& log) {
  return [&](RunController::ActiveRun& run) { log.add(!sleeper.sleep_for(24h, &run.stop())); };
}

class RunControllerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gate_.open();
    if (runs_) {
      EXPECT_TRUE(runs_->shutdown(kDeadline));
    }
  }

  // Declared before the controller: its threads may use them until it has shut down.
  Gate gate_;
  std::promise<bool> returned_;
  std::shared_ptr<testing::GatedSleeper> monitor_sleeper_ = std::make_shared<testing::GatedSleeper>();
  std::shared_ptr<RunController> runs_ = RunController::create(monitor_sleeper_);
  SystemSleeper run_sleeper_;  // ends only through a stop
  RunLog log_;
};

TEST_F(RunControllerTest, OneRunAtATimeAndAReleasedRunLetsTheNextOneStart) {
  ASSERT_TRUE(runs_->start_run([&](RunController::ActiveRun& run) {
    gate_.pass();
    run.release();
    returned_.set_value(true);
    gate_.pass();
  }));
  ASSERT_TRUE(gate_.wait_for_arrivals(1));
  EXPECT_TRUE(runs_->running());
  EXPECT_FALSE(runs_->run([](RunController::ActiveRun&) { ADD_FAILURE() << "a second run started"; }));

  gate_.open();
  returned_.get_future().wait();
  // The first run has not returned, but it gave up the guard.
  bool ran = false;
  EXPECT_TRUE(runs_->run([&](RunController::ActiveRun&) { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(runs_->running());
}

TEST_F(RunControllerTest, AStopReachesTheRunInProgressForGoodAndEveryRunThatStartsWhileTheFlagIsSet) {
  ASSERT_TRUE(runs_->start_run([&](RunController::ActiveRun& run) {
    gate_.pass();
    returned_.set_value(run.stop().stop_requested());
  }));
  ASSERT_TRUE(gate_.wait_for_arrivals(1));
  runs_->stop();
  runs_->clear_stop_flag();  // a resume handler that started before the stop
  gate_.open();
  EXPECT_TRUE(returned_.get_future().get()) << "a clear of the flag undid the stop";

  const auto starts_stopped = [this] {
    bool stopped = false;
    EXPECT_TRUE(runs_->run([&](RunController::ActiveRun& run) { stopped = run.stop().stop_requested(); }));
    return stopped;
  };
  ASSERT_TRUE(runs_->shutdown(kDeadline));
  runs_ = RunController::create(monitor_sleeper_);
  runs_->stop();  // no run, no monitor: only the flag
  EXPECT_TRUE(runs_->stop_flag());
  EXPECT_TRUE(starts_stopped());
  runs_->clear_stop_flag();
  EXPECT_FALSE(starts_stopped());
}

// A stop (from a sign-out on a worker) waits for the monitor's run, which may be finishing a photo;
// a start of the monitor in the meantime (a settings save on the UI thread) returns at once.
TEST_F(RunControllerTest, AStartOfTheMonitorNeverWaitsForAStoppedMonitorsRunToEnd) {
  runs_->start_monitor(1800s, [&](RunController::ActiveRun&) { gate_.pass(); });
  ASSERT_TRUE(monitor_sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(runs_->kick_monitor());
  ASSERT_TRUE(gate_.wait_for_arrivals(1));

  std::thread sign_out([&] { runs_->stop(); });
  for (int i = 0; i < 20'000 && !runs_->stop_flag(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(runs_->stop_flag());
  auto start = std::async(std::launch::async, [&] {
    runs_->clear_stop_flag();
    runs_->start_monitor(1800s, waits_for_its_stop(run_sleeper_, log_));
  });
  const bool returned_at_once = start.wait_for(kDeadline) == std::future_status::ready;
  EXPECT_TRUE(returned_at_once) << "the start waited for the photo";
  EXPECT_TRUE(runs_->running()) << "the stopped monitor's run was still going";
  EXPECT_TRUE(runs_->kick_monitor());

  gate_.open();
  start.wait();
  sign_out.join();
  // The new monitor runs once the old run has ended, and the end of the program stops that run.
  ASSERT_TRUE(runs_->kick_monitor());
  for (int i = 0; i < 20'000 && !runs_->running(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(runs_->running());
  EXPECT_TRUE(runs_->shutdown(kDeadline));
  EXPECT_EQ(log_.wait_for(1), std::vector<bool>{true});
}

TEST_F(RunControllerTest, TheEndOfTheProgramStopsTheMonitorAndTheRunJoinsThemAndRefusesNewOnes) {
  runs_->start_monitor(1800s, waits_for_its_stop(run_sleeper_, log_));
  ASSERT_TRUE(monitor_sleeper_->wait_for_sleeps(1));
  ASSERT_TRUE(runs_->kick_monitor());
  for (int i = 0; i < 20'000 && !runs_->running(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(runs_->running());

  EXPECT_TRUE(runs_->shutdown(kDeadline));
  EXPECT_EQ(log_.wait_for(1), std::vector<bool>{true});
  EXPECT_FALSE(runs_->running());

  const auto refused = [](RunController::ActiveRun&) { ADD_FAILURE() << "a run started after the end"; };
  EXPECT_FALSE(runs_->start_run(refused));
  EXPECT_FALSE(runs_->run(refused));
  runs_->start_monitor(1800s, refused);
  EXPECT_EQ(runs_->kick_monitor(), std::unexpected(std::string("periodic monitoring is not started")));
}

TEST_F(RunControllerTest, TheEndOfTheProgramGivesUpOnARunThatIgnoresItsStop) {
  ASSERT_TRUE(runs_->start_run([&](RunController::ActiveRun&) { gate_.pass(); }));
  ASSERT_TRUE(gate_.wait_for_arrivals(1));
  EXPECT_FALSE(runs_->shutdown(10ms));
  // The thread left behind holds the controller; it lets go only as it ends, which it must before
  // the test's objects go.
  gate_.open();
  const std::weak_ptr<RunController> controller = std::exchange(runs_, nullptr);
  for (int i = 0; i < 20'000 && !controller.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(controller.expired());
}

}  // namespace
}  // namespace tarvo
