#pragma once
// A small fixed pool of worker threads: for background work that nobody waits for (a sign-in from a
// deep link, a tray-menu rebuild), and for reads whose answers a caller collects later (a pass's
// metadata readers). Tasks may block on network calls; a task must never wait for another task of
// the same pool.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarvo {

class TaskPool {
 public:
  // Starts as many of the threads as the system gives; with none, every task is refused.
  explicit TaskPool(std::size_t thread_count);
  // Stops taking tasks, lets the queued and running ones finish, and joins the workers. Must not
  // run on one of the pool's own workers, so a task never owns its pool.
  ~TaskPool();

  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task; false (and the task is dropped) once the pool is shutting down or when it has
  // no thread. A task that throws is logged and does not end its worker.
  [[nodiscard]] bool post(std::function<void()> task);
  // Queues the task for an answer: its future, or one that is not valid when the pool refuses it.
  template <typename Task>
  [[nodiscard]] std::future<std::invoke_result_t<Task&>> submit(Task task) {
    auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<Task&>()>>(std::move(task));
    auto answer = packaged->get_future();
    if (!post([packaged] { (*packaged)(); })) return {};
    return answer;
  }
  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tarvo
