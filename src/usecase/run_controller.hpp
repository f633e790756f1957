#pragma once
// The one owner of download runs: the run guard (one run at a time), the stop signal of each run,
// the periodic monitor thread with its channel, and the thread of a run the user started. Every
// thread it starts is joined by a later start or stop, by shutdown() or by its destructor; only a
// thread that ignores its stop past the shutdown's deadline is left to end with the process.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/app_error.hpp"
#include "util/clock.hpp"

namespace tarvo {

class MonitorChannel;

class RunController : public std::enable_shared_from_this<RunController> {
 public:
  // What a run is given: its own stop signal, set by stop() or shutdown() and never cleared, and
  // the end of the run guard.
  class ActiveRun {
   public:
    const StopToken& stop() const { return *stop_; }
    // Lets the next run start before this one has returned (its last steps must see no run
    // active); a stop no longer reaches this run.
    void release();

   private:
    friend class RunController;
    ActiveRun(RunController& owner, std::shared_ptr<StopToken> stop) : owner_(owner), stop_(std::move(stop)) {}
    RunController& owner_;
    std::shared_ptr<StopToken> stop_;
    bool released_ = false;
  };
  using RunBody = std::function<void(ActiveRun&)>;

  // `sleeper` times the monitor's wait between unattended runs.
  static std::shared_ptr<RunController> create(std::shared_ptr<Sleeper> sleeper);
  // Stops whatever still runs and joins every thread but the calling one.
  ~RunController();

  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  // Runs `body` on the calling thread unless a run is active or the controller is shut down;
  // false when it did not run.
  [[nodiscard]] bool run(const RunBody& body);
  // Runs `body` like run() on a thread of the controller and returns at once; false when the
  // controller is shut down. A run already active makes the new thread return at once.
  [[nodiscard]] bool start_run(RunBody body);

  // Starts the monitor thread unless one runs: it waits up to `interval` (or for a kick) and then
  // runs `body`, until stopped. Never waits for another thread, so the UI thread may call it.
  void start_monitor(std::chrono::seconds interval, RunBody body);
  // Asks the running monitor for a run at once; "periodic monitoring is not started" when none runs.
  [[nodiscard]] TextResult<void> kick_monitor();
  // Ends the monitor, sets the stop flag and stops the run in progress for good; waits for the
  // monitor thread to end unless called on it.
  void stop();
  // The stop flag: while it is set a run starts stopped and a monitor ends at its next wake.
  void clear_stop_flag();
  bool stop_flag() const;
  bool running() const;

  // The end of the program: refuses new runs and monitors, stops as stop() does and waits up to
  // `deadline` for every thread of the controller; false when one is still running then (it is
  // left to end with the process).
  [[nodiscard]] bool shutdown(std::chrono::milliseconds deadline);

 private:
  struct OwnedThread {
    std::thread thread;
    std::shared_ptr<bool> done;  // under mutex_
  };
  struct Monitor {
    std::uint64_t id = 0;
    std::shared_ptr<MonitorChannel> channel;
    OwnedThread owned;
  };

  explicit RunController(std::shared_ptr<Sleeper> sleeper);

  // A thread of the controller that marks itself done when `work` returns; under mutex_.
  OwnedThread spawn(std::function<void()> work);
  // Joins the threads that have finished, so that they do not pile up; under mutex_.
  std::vector<OwnedThread> take_finished();
  void monitor_loop(std::uint64_t id, const std::shared_ptr<MonitorChannel>& channel, std::chrono::seconds interval,
                    const RunBody& body);
  // Sets the stop flag, stops the current run and the monitor; the monitor's thread, if any.
  [[nodiscard]] std::optional<OwnedThread> request_stop();
  void end_run(const std::shared_ptr<StopToken>& stop);
  static void join(std::vector<OwnedThread>& threads);

  const std::shared_ptr<Sleeper> sleeper_;
  mutable std::mutex mutex_;
  std::condition_variable thread_done_;
  bool stop_flag_ = false;
  bool shut_down_ = false;
  // The stop signal of the run in progress; none while no run is active.
  std::shared_ptr<StopToken> current_run_;
  std::optional<Monitor> monitor_;
  std::uint64_t next_monitor_id_ = 1;
  // Every other thread of the controller: user runs and monitors that were stopped or ended.
  std::vector<OwnedThread> threads_;
};

}  // namespace tarvo
