// Ends the process while a download thread that ignores its stop is still running, and lets that
// thread log while the process's static objects are being destroyed. Under the sanitizers, a use
// of anything destroyed by then (the loggers' registry) fails the run; its status says the rest:
// 0 the thread logged at exit, 2 the run was not left behind, 3 the thread never logged.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "usecase/run_controller.hpp"
#include "util/log.hpp"

namespace {

using namespace std::chrono_literals;

// The slow last step of the process's end: holds the end until the left-behind thread has logged.
// Built before main, so it is destroyed after every static object the program made.
class ExitStep {
 public:
  ~ExitStep() {
    std::unique_lock lock(mutex_);
    exiting_ = true;
    changed_.notify_all();
    // Only a fault waits this long.
    if (!changed_.wait_for(lock, 30s, [this] { return logged_; })) std::_Exit(3);
  }

  // On the run's thread: the run has begun; it goes on once the process is ending.
  void hold_run_until_exit() {
    std::unique_lock lock(mutex_);
    started_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return exiting_; });
  }
  void wait_for_run_start() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  void run_logged() {
    const std::lock_guard lock(mutex_);
    logged_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool exiting_ = false;
  bool logged_ = false;
};

ExitStep exit_step;

}  // namespace

int main() {
  using namespace tarvo;
  auto controller = RunController::create(system_sleeper());
  // The run ignores its stop, as a transfer that does not watch it would.
  const bool started = controller->start_run([](RunController::ActiveRun&) {
    exit_step.hold_run_until_exit();
    for (int record = 0; record < 100; ++record) log::get("usecase::download_usecase")->debug("still running");
    exit_step.run_logged();
  });
  if (!started) return 2;
  exit_step.wait_for_run_start();
  // The stop reaches the run, which does not end: its thread is left to the process's end.
  if (controller->shutdown(0ms)) return 2;
  return 0;
}
