#pragma once
// A clock that tests set and a sleeper that never waits: each sleep is recorded and moves the
// clock on, so code that waits and then looks at the time sees the time it waited for.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "util/clock.hpp"

namespace tarvo::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{})
      : now_(start) {}

  std::chrono::system_clock::time_point now() const override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  void set(std::chrono::system_clock::time_point time) {
    const std::lock_guard lock(mutex_);
    now_ = time;
  }
  void advance(std::chrono::nanoseconds by) {
    const std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
};

class FakeBootClock final : public BootClock {
 public:
  std::chrono::nanoseconds since_boot() const override {
    const std::lock_guard lock(mutex_);
    return since_boot_;
  }
  void advance(std::chrono::nanoseconds by) {
    const std::lock_guard lock(mutex_);
    since_boot_ += by;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds since_boot_{std::chrono::hours(1)};
};

class FakeSleeper final : public Sleeper {
 public:
  // `clock` (may be null) is advanced by every completed sleep.
  explicit FakeSleeper(std::shared_ptr<FakeClock> clock = nullptr) : clock_(std::move(clock)) {}

  bool sleep_for(std::chrono::milliseconds duration, const StopToken* stop = nullptr) override {
    std::function<void()> hook;
    {
      const std::lock_guard lock(mutex_);
      if (stop && stop->stop_requested()) return false;
      sleeps_.push_back(duration);
      hook = on_sleep_;
    }
    if (hook) hook();  // may, for instance, request a stop
    if (stop && stop->stop_requested()) return false;
    if (clock_) clock_->advance(duration);
    return true;
  }

  // Runs during every sleep, after it was recorded.
  void on_sleep(std::function<void()> hook) {
    const std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::shared_ptr<FakeClock> clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void()> on_sleep_;
};

}  // namespace tarvo::testing
