#include "usecase/run_controller.hpp"

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

#include "util/log.hpp"

namespace tarvo {

// The monitor's channel: an unbounded FIFO of booleans (true asks for a run, false for the end)
// whose receiver waits through the injected sleeper, so that tests control the time-out.
class MonitorChannel {
 public:
  // False once the receiver has gone.
  bool send(bool value) {
    {
      const std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(value);
    }
    arrived_.request_stop();
    return true;
  }

  // The next message; none when `timeout` passed without one.
  std::optional<bool> receive(Sleeper& sleeper, std::chrono::milliseconds timeout) {
    for (;;) {
      // Cleared before the queue is looked at: a message sent after the look wakes the wait.
      arrived_.reset();
      if (auto message = pop()) return message;
      if (sleeper.sleep_for(timeout, &arrived_)) return pop();
    }
  }

  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::optional<bool> pop() {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    const bool value = queue_.front();
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::deque<bool> queue_;
  bool closed_ = false;
  StopToken arrived_;
};

namespace {

// The records keep the download engine's module name: they belong to its runs.
auto logger() { return log::get("usecase::download_usecase"); }

}  // namespace

void RunController::ActiveRun::release() {
  if (std::exchange(released_, true)) return;
  owner_.end_run(stop_);
}

std::shared_ptr<RunController> RunController::create(std::shared_ptr<Sleeper> sleeper) {
  return std::shared_ptr<RunController>(new RunController(std::move(sleeper)));
}

RunController::RunController(std::shared_ptr<Sleeper> sleeper) : sleeper_(std::move(sleeper)) {}

// Every thread but the calling one holds the controller alive until its work has returned, so what
// is left here has finished or is this very thread, which ends right after.
RunController::~RunController() {
  if (monitor_) threads_.push_back(std::move(monitor_->owned));
  join(threads_);
}

bool RunController::run(const RunBody& body) {
  std::shared_ptr<StopToken> stop;
  {
    const std::lock_guard lock(mutex_);
    if (current_run_ || shut_down_) {
      logger()->info("Download already running, skipping");
      return false;
    }
    stop = std::make_shared<StopToken>();
    // A stop that came before the run reaches it too; a later clear of the flag does not undo it.
    if (stop_flag_) stop->request_stop();
    current_run_ = stop;
  }
  ActiveRun active(*this, std::move(stop));
  struct Release {
    ActiveRun& run;
    ~Release() { run.release(); }
  } const release{active};
  body(active);
  return true;
}

void RunController::end_run(const std::shared_ptr<StopToken>& stop) {
  const std::lock_guard lock(mutex_);
  if (current_run_ == stop) current_run_.reset();
}

bool RunController::start_run(RunBody body) {
  std::vector<OwnedThread> finished;
  {
    const std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    finished = take_finished();
    // While another run is active this one is refused, and the thread simply ends.
    OwnedThread owned = spawn([this, body = std::move(body)] { (void)run(body); });
    if (!owned.thread.joinable()) return false;
    threads_.push_back(std::move(owned));
  }
  join(finished);
  return true;
}

void RunController::start_monitor(std::chrono::seconds interval, RunBody body) {
  std::vector<OwnedThread> finished;
  {
    const std::lock_guard lock(mutex_);
    if (monitor_ || shut_down_) return;
    finished = take_finished();
    Monitor monitor;
    monitor.id = next_monitor_id_++;
    monitor.channel = std::make_shared<MonitorChannel>();
    monitor.owned = spawn([this, id = monitor.id, channel = monitor.channel, interval, body = std::move(body)] {
      monitor_loop(id, channel, interval, body);
    });
    // The new thread cannot forget its record before it is stored: that needs mutex_.
    if (monitor.owned.thread.joinable()) monitor_ = std::move(monitor);
  }
  join(finished);
}

TextResult<void> RunController::kick_monitor() {
  std::shared_ptr<MonitorChannel> channel;
  {
    const std::lock_guard lock(mutex_);
    if (monitor_) channel = monitor_->channel;
  }
  if (!channel) return std::unexpected(std::string("periodic monitoring is not started"));
  if (!channel->send(true)) return std::unexpected(std::string("send kick failed: sending on a closed channel"));
  return {};
}

void RunController::monitor_loop(std::uint64_t id, const std::shared_ptr<MonitorChannel>& channel,
                                 std::chrono::seconds interval, const RunBody& body) {
  for (;;) {
    const std::optional<bool> message = channel->receive(*sleeper_, interval);
    if (message == false || stop_flag()) break;
    // A run already active (started from the tray) stands in for this one.
    (void)run(body);
  }
  {
    // Closed and forgotten at once, so that a start sees either a live monitor or none.
    const std::lock_guard lock(mutex_);
    channel->close();
    if (monitor_ && monitor_->id == id) {
      threads_.push_back(std::move(monitor_->owned));
      monitor_.reset();
    }
  }
  logger()->info("Periodic monitoring ended");
}

std::optional<RunController::OwnedThread> RunController::request_stop() {
  const std::lock_guard lock(mutex_);
  stop_flag_ = true;
  if (current_run_) current_run_->request_stop();
  if (!monitor_) return std::nullopt;
  // A closed channel means the monitor is ending already.
  monitor_->channel->send(false);
  OwnedThread owned = std::move(monitor_->owned);
  monitor_.reset();
  return owned;
}

void RunController::stop() {
  std::optional<OwnedThread> monitor = request_stop();
  std::vector<OwnedThread> threads;
  {
    const std::lock_guard lock(mutex_);
    threads = take_finished();
    // A stop from the monitor's own run: its thread is joined once it has ended.
    if (monitor && monitor->thread.get_id() == std::this_thread::get_id()) {
      threads_.push_back(std::move(*monitor));
      monitor.reset();
    }
  }
  if (monitor) threads.push_back(std::move(*monitor));
  join(threads);
}

void RunController::clear_stop_flag() {
  const std::lock_guard lock(mutex_);
  stop_flag_ = false;
}

bool RunController::stop_flag() const {
  const std::lock_guard lock(mutex_);
  return stop_flag_;
}

bool RunController::running() const {
  const std::lock_guard lock(mutex_);
  return current_run_ != nullptr;
}

bool RunController::shutdown(std::chrono::milliseconds deadline) {
  {
    const std::lock_guard lock(mutex_);
    shut_down_ = true;
  }
  std::optional<OwnedThread> monitor = request_stop();
  std::vector<OwnedThread> ended;
  bool all_ended = false;
  {
    std::unique_lock lock(mutex_);
    if (monitor) threads_.push_back(std::move(*monitor));
    const auto this_thread = std::this_thread::get_id();
    all_ended = thread_done_.wait_for(lock, deadline, [&] {
      return std::all_of(threads_.begin(), threads_.end(), [&](const OwnedThread& owned) {
        return *owned.done || owned.thread.get_id() == this_thread;
      });
    });
    ended = std::move(threads_);
    threads_.clear();
  }
  if (!all_ended) {
    // A transfer that ignores the stop must not keep the program from ending; the thread holds
    // what it uses alive.
    logger()->error("a download thread did not end within {} ms of the stop; leaving it to the process end",
                    deadline.count());
  }
  for (OwnedThread& owned : ended) {
    bool done = false;
    {
      const std::lock_guard lock(mutex_);
      done = *owned.done;
    }
    if (!done) owned.thread.detach();
  }
  join(ended);
  return all_ended;
}

RunController::OwnedThread RunController::spawn(std::function<void()> work) {
  OwnedThread owned{.thread = {}, .done = std::make_shared<bool>(false)};
  try {
    owned.thread = std::thread([self = shared_from_this(), done = owned.done, work = std::move(work)] {
      work();
      {
        const std::lock_guard lock(self->mutex_);
        *done = true;
      }
      self->thread_done_.notify_all();
    });
  } catch (const std::system_error& error) {
    logger()->error("Failed to start a download thread: {}", error.what());
  }
  return owned;
}

std::vector<RunController::OwnedThread> RunController::take_finished() {
  const auto unfinished = std::stable_partition(threads_.begin(), threads_.end(),
                                                [](const OwnedThread& owned) { return !*owned.done; });
  std::vector<OwnedThread> finished(std::make_move_iterator(unfinished), std::make_move_iterator(threads_.end()));
  threads_.erase(unfinished, threads_.end());
  return finished;
}

void RunController::join(std::vector<OwnedThread>& threads) {
  for (OwnedThread& owned : threads) {
    if (!owned.thread.joinable()) continue;
    if (owned.thread.get_id() == std::this_thread::get_id()) {
      // Its work has returned; the thread only unwinds from here on.
      owned.thread.detach();
    } else {
      owned.thread.join();
    }
  }
  threads.clear();
}

}  // namespace tarvo
