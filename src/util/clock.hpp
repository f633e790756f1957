#pragma once
// Time and waiting are injected so that tests never really wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvo {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (UTC); used for expiry checks and timestamps.
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// Time since boot that keeps counting while the computer is suspended. A steady clock stops during
// a suspend, so two events either side of a long sleep would look only seconds apart on it.
class BootClock {
 public:
  virtual ~BootClock() = default;
  virtual std::chrono::nanoseconds since_boot() const = 0;
};

// CLOCK_BOOTTIME.
class SystemBootClock final : public BootClock {
 public:
  std::chrono::nanoseconds since_boot() const override;
};

// A stop flag that many waiters can watch; request_stop() wakes every sleeper at once.
class StopToken {
 public:
  StopToken() = default;
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  void request_stop();
  void reset();
  bool stop_requested() const { return stopped_.load(); }

  // Waits until `ready()` holds or a stop is requested; false when it returned for the stop alone.
  // `ready` is looked at again on each wake(): whoever makes it true calls wake() afterwards.
  [[nodiscard]] bool wait_until(const std::function<bool()>& ready) const;
  // Has the threads in wait_until() look at their condition again; requests no stop.
  void wake() const;

 private:
  friend class SystemSleeper;
  friend class LinkedStopToken;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Tokens that a stop of this one stops too (see LinkedStopToken).
  mutable std::vector<StopToken*> linked_;
};

// A stop token of its own that also stops when `parent` does, for work that may end for a reason
// of its own besides the parent's stop. `parent` must outlive it.
class LinkedStopToken final : public StopToken {
 public:
  explicit LinkedStopToken(const StopToken& parent);
  ~LinkedStopToken();

 private:
  const StopToken& parent_;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for the duration; returns false when the stop token cut the wait short (or was already
  // set), true when the whole duration passed.
  [[nodiscard]] virtual bool sleep_for(std::chrono::milliseconds duration, const StopToken* stop = nullptr) = 0;
};

class SystemSleeper final : public Sleeper {
 public:
  [[nodiscard]] bool sleep_for(std::chrono::milliseconds duration, const StopToken* stop = nullptr) override;
};

std::shared_ptr<Clock> system_clock();
std::shared_ptr<BootClock> system_boot_clock();
std::shared_ptr<Sleeper> system_sleeper();

}  // namespace tarvo
