#pragma once
// Runs each of `count` items through two stages ahead of one consumer that takes the results
// strictly in item order: a job on one of the workers, then, for a result that asks for it, a
// finishing step on one of the finishers. A worker hands its result over and starts its next item
// at once, so the jobs (say, transfers) and the finishing steps (say, flushes to disk) overlap.
//
// Bounds: an item starts only while fewer than `window` places separate it from the next one the
// consumer is to receive; results that wait for their finishing step or are in it never exceed
// `unfinished_count` nor, together, `unfinished_bytes` of weight (a result heavier than that passes
// alone). A worker whose result finds no room waits for it.
//
// When no thread can be started, each item runs both stages on the consumer's thread as its result
// is taken.
//
// The pipeline owns its threads: destroying it starts no further job or finishing step, waits for
// the running ones and destroys every result that was made but not taken.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo {

template <typename Result>
class OrderedPipeline {
 public:
  using Job = std::function<Result(std::size_t index)>;
  // The weight of the result's finishing step; none when it needs none.
  using Weight = std::function<std::optional<std::uint64_t>(const Result&)>;
  using Finish = std::function<void(Result&)>;

  struct Shape {
    std::size_t workers = 1;
    std::size_t finishers = 1;
    std::size_t window = 2;
    std::size_t unfinished_count = 1;
    std::uint64_t unfinished_bytes = 0;
  };

  OrderedPipeline(std::size_t count, Shape shape, Job job, Weight weight, Finish finish)
      : count_(count),
        shape_(normalised(shape)),
        job_(std::move(job)),
        weight_(std::move(weight)),
        finish_(std::move(finish)) {
    if (count_ == 0) return;
    // Threads may be short: whatever started goes on with fewer. Without a finisher, the workers
    // finish their own results.
    try {
      for (std::size_t i = 0; i < shape_.finishers; ++i) finishers_.emplace_back([this] { finish_items(); });
    } catch (const std::system_error&) {
    }
    workers_finish_ = finishers_.empty();
    try {
      for (std::size_t i = 0; i < shape_.workers && i < count_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }

  ~OrderedPipeline() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : workers_) thread.join();
    for (std::thread& thread : finishers_) thread.join();
  }

  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // The results of the next item in order (0, 1, 2, ...) and of every one after it that is ready
  // by then, at least one; call only while some item's result has not been taken.
  std::vector<Result> take_ready() {
    std::vector<Result> ready;
    std::unique_lock lock(mutex_);
    if (workers_.empty()) {
      const std::size_t index = handed_++;
      lock.unlock();
      Result result = job_(index);
      if (weight_(result)) finish_(result);
      ready.push_back(std::move(result));
      return ready;
    }
    changed_.wait(lock, [&] { return results_.contains(handed_); });
    for (auto found = results_.find(handed_); found != results_.end(); found = results_.find(++handed_)) {
      ready.push_back(std::move(found->second));
      results_.erase(found);
    }
    lock.unlock();
    changed_.notify_all();  // the window moved on
    return ready;
  }

 private:
  struct Unfinished {
    Result result;
    std::uint64_t weight;
  };

  static Shape normalised(Shape shape) {
    if (shape.workers == 0) shape.workers = 1;
    if (shape.finishers == 0) shape.finishers = 1;
    if (shape.unfinished_count == 0) shape.unfinished_count = 1;
    if (shape.window < shape.workers) shape.window = shape.workers;
    return shape;
  }

  bool room_for(std::uint64_t weight) const {
    if (unfinished_ == 0) return true;
    return unfinished_ < shape_.unfinished_count && unfinished_bytes_ + weight <= shape_.unfinished_bytes;
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || next_ >= count_ || next_ < handed_ + shape_.window; });
      if (closing_ || next_ >= count_) return;
      const std::size_t index = next_++;
      lock.unlock();
      Result result = job_(index);
      const std::optional<std::uint64_t> weight = weight_(result);
      if (weight && workers_finish_) finish_(result);
      lock.lock();
      if (weight && !workers_finish_) {
        changed_.wait(lock, [&] { return closing_ || room_for(*weight); });
        if (closing_) return;  // the result goes with this frame
        ++unfinished_;
        unfinished_bytes_ += *weight;
        waiting_.emplace(index, Unfinished{std::move(result), *weight});
      } else {
        results_.emplace(index, std::move(result));
      }
      changed_.notify_all();
    }
  }

  // The earliest waiting result first: the consumer waits for it soonest.
  void finish_items() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
      if (closing_) return;
      auto first = waiting_.begin();
      const std::size_t index = first->first;
      Unfinished item = std::move(first->second);
      waiting_.erase(first);
      lock.unlock();
      finish_(item.result);
      lock.lock();
      --unfinished_;
      unfinished_bytes_ -= item.weight;
      results_.emplace(index, std::move(item.result));
      changed_.notify_all();
    }
  }

  const std::size_t count_;
  const Shape shape_;
  Job job_;
  Weight weight_;
  Finish finish_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;    // the next item to start
  std::size_t handed_ = 0;  // how many results the consumer has received
  bool closing_ = false;
  std::size_t unfinished_ = 0;  // waiting for their finishing step or in it
  std::uint64_t unfinished_bytes_ = 0;
  std::map<std::size_t, Unfinished> waiting_;  // for their finishing step
  std::map<std::size_t, Result> results_;      // made and not yet taken
  bool workers_finish_ = false;  // set before any worker starts
  std::vector<std::thread> workers_;
  std::vector<std::thread> finishers_;
};

}  // namespace tarvo
