#include "util/clock.hpp"

#include <thread>

namespace tarvo {

void StopToken::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void StopToken::reset() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

bool SystemSleeper::sleep_for(std::chrono::milliseconds duration, const StopToken* stop) {
  if (stop == nullptr) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  std::unique_lock lock(stop->mutex_);
  return !stop->changed_.wait_for(lock, duration, [stop] { return stop->stopped_.load(); });
}

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::shared_ptr<Sleeper> system_sleeper() {
  static const auto sleeper = std::make_shared<SystemSleeper>();
  return sleeper;
}

}  // namespace tarvo
