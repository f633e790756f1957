#pragma once
// A gate for tests that hold worker threads at a known point: threads that reach it wait until
// the test opens it (an open gate lets them straight through), and the test can wait until a
// number of them has arrived.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvo::testing {

class ThreadGate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // False when fewer than `count` threads arrived within `patience` (only a fault waits that long).
  bool wait_for_arrivals(int count, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace tarvo::testing
