#pragma once
// Runs a job for each of `count` items on up to `width` worker threads, ahead of one consumer that
// takes the results strictly in item order. An item starts only while fewer than `width` places
// separate it from the consumer's, so at most `width` results wait to be taken. With width 1, or when
// no thread can be started, each job runs on the consumer's thread as its result is taken.
//
// The pipeline owns its workers: destroying it starts no further job, waits for the running ones
// and destroys every result that was made but not taken.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo {

template <typename Result>
class OrderedPipeline {
 public:
  using Job = std::function<Result(std::size_t index)>;

  OrderedPipeline(std::size_t count, std::size_t width, Job job)
      : count_(count), width_(width == 0 ? 1 : width), job_(std::move(job)) {
    if (width_ == 1) return;
    for (std::size_t i = 0; i < width_ && i < count_; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers, or none: the consumer's thread does the rest
      }
    }
  }

  ~OrderedPipeline() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // The result of the next item in order (0, 1, 2, ...); call at most `count` times.
  Result take() {
    std::unique_lock lock(mutex_);
    const std::size_t index = taken_++;
    if (workers_.empty()) {
      lock.unlock();
      return job_(index);
    }
    changed_.notify_all();  // the window moved on
    changed_.wait(lock, [&] { return results_.contains(index); });
    auto found = results_.find(index);
    Result result = std::move(found->second);
    results_.erase(found);
    return result;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || next_ >= count_ || next_ < taken_ + width_; });
      if (closing_ || next_ >= count_) return;
      const std::size_t index = next_++;
      lock.unlock();
      Result result = job_(index);
      lock.lock();
      results_.emplace(index, std::move(result));
      changed_.notify_all();
    }
  }

  const std::size_t count_;
  const std::size_t width_;
  Job job_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;   // the next item to start
  std::size_t taken_ = 0;  // how many results the consumer has asked for
  bool closing_ = false;
  std::map<std::size_t, Result> results_;  // made and not yet taken
  std::vector<std::thread> workers_;
};

}  // namespace tarvo
