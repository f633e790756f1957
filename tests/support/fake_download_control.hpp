#pragma once
// A download engine that records what the sign-in asks of it, in order, and models whether the
// periodic monitor runs.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usecase/download_control.hpp"

namespace tarvo::testing {

class FakeDownloadControl final : public DownloadControl {
 public:
  void set_user_id(std::string user_id) override { record("set_user_id " + user_id); }
  void reset_cached_values() override { record("reset_cached_values"); }
  void clear_stop_requested() override { record("clear_stop_requested"); }
  void start_periodic_monitoring(std::chrono::seconds interval) override {
    std::lock_guard lock(mutex_);
    events_.push_back("start_periodic_monitoring " + std::to_string(interval.count()));
    if (!monitor_running_) ++monitor_starts_;
    monitor_running_ = true;
  }
  void stop_periodic_monitoring() override {
    std::lock_guard lock(mutex_);
    events_.push_back("stop_periodic_monitoring");
    monitor_running_ = false;
  }
  TextResult<void> kick_periodic_monitoring() override {
    std::lock_guard lock(mutex_);
    events_.push_back("kick_periodic_monitoring");
    if (on_kick) on_kick();
    if (!monitor_running_) return std::unexpected("periodic monitoring is not started");
    if (kick_error_) return std::unexpected(*kick_error_);
    return {};
  }

  // Runs at every kick, when a test needs to see what else had happened by then.
  std::function<void()> on_kick;

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // How many times a start actually created a monitor (a start while one runs does nothing).
  int monitor_starts() const {
    std::lock_guard lock(mutex_);
    return monitor_starts_;
  }
  bool monitor_running() const {
    std::lock_guard lock(mutex_);
    return monitor_running_;
  }
  void set_monitor_running(bool running) {
    std::lock_guard lock(mutex_);
    monitor_running_ = running;
  }
  // Makes a kick of the running monitor fail with this text (its channel closed).
  void fail_kicks_with(std::string error) {
    std::lock_guard lock(mutex_);
    kick_error_ = std::move(error);
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool monitor_running_ = false;
  int monitor_starts_ = 0;
  std::optional<std::string> kick_error_;
};

}  // namespace tarvo::testing
