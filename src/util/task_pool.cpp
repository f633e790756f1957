/*
 * Runs posted tasks on worker threads that share one queue. `post` adds a task under the mutex and
 * wakes a worker; `work` takes it out, runs it unlocked and signals `idle_` once the queue is
 * empty and no task is running.
 */
#include "util/task_pool.hpp"

#include <exception>
#include <system_error>

#include "util/log.hpp"

namespace tarvo {

TaskPool::TaskPool(std::size_t thread_count) {
  if (thread_count == 0) thread_count = 1;
  workers_.reserve(thread_count);
  try {
    for (std::size_t i = 0; i < thread_count; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none (post then refuses every task).
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  task_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || workers_.empty()) return false;
    queue_.push_back(std::move(task));
  }
  task_ready_.notify_one();
  return true;
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    task_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // The queue is tested rather than `stopping_`, so tasks still queued at shutdown are run
    // first.
    if (queue_.empty()) return;  // stopping, and nothing left to do
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // Counted under the same lock as the removal, so `wait_idle` cannot miss a task between queue
    // and run.
    ++running_;
    // Unlocked, a task can post further tasks while other workers go on.
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::get("util::task_pool")->error("background task failed: {}", e.what());
    } catch (...) {
      log::get("util::task_pool")->error("background task failed with an unknown exception");
    }
    task = nullptr;  // release what the task captured before reporting idle
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace tarvo
