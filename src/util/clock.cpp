#include "util/clock.hpp"

#include <time.h>

#include <thread>

namespace tarvo {

void StopToken::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Under the lock, so that no linked token goes away meanwhile; locks are only ever taken from
    // a parent down to its linked tokens.
    for (StopToken* linked : linked_) linked->request_stop();
  }
  changed_.notify_all();
}

LinkedStopToken::LinkedStopToken(const StopToken& parent) : parent_(parent) {
  std::lock_guard lock(parent_.mutex_);
  if (parent_.stopped_) stopped_ = true;
  parent_.linked_.push_back(this);
}

LinkedStopToken::~LinkedStopToken() {
  std::lock_guard lock(parent_.mutex_);
  std::erase(parent_.linked_, static_cast<StopToken*>(this));
}

void StopToken::reset() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

bool StopToken::wait_until(const std::function<bool()>& ready) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopped_.load() || ready(); });
  return ready();
}

void StopToken::wake() const {
  // Taken for a moment, so that a waiter between its look at `ready` and its wait cannot miss this.
  { const std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

std::chrono::nanoseconds SystemBootClock::since_boot() const {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);  // cannot fail for a valid clock id and address
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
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

std::shared_ptr<BootClock> system_boot_clock() {
  static const auto clock = std::make_shared<SystemBootClock>();
  return clock;
}

std::shared_ptr<Sleeper> system_sleeper() {
  static const auto sleeper = std::make_shared<SystemSleeper>();
  return sleeper;
}

}  // namespace tarvo
