#pragma once
// The desktop application that hosts the program: its UI event loop, the hand-over of work to the
// UI thread, the end of the run, a restart, and the guard that keeps one instance per session.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo::platform {

using UiTask = std::function<void()>;

// What the program does at the turns of the run. Each runs on the UI thread; any may be empty.
struct AppHostEvents {
  // Once, when the loop has started and before it handles anything else; first instance only.
  std::function<void()> on_started;
  // A later start of the program handed over its whole argument list, its own path first.
  std::function<void(const std::vector<std::string>& arguments)> on_second_instance;
  // Once, after the loop has ended (exit or restart), before the process ends or starts anew.
  std::function<void()> on_exit;
};

class AppHost {
 public:
  virtual ~AppHost() = default;

  // Runs the event loop until quit() or restart() and returns the exit status. A second start
  // hands its arguments to the first instance and returns at once, without any event. The first
  // instance releases the single-instance claim once the loop has ended, so that a program started
  // after it (a restart, a new version) is the first instance again. After a restart request it
  // replaces the process with a fresh start and does not return, unless that fails (then it returns
  // non-zero).
  virtual int run(AppHostEvents events) = 0;

  // Queues a task for the UI thread, from any thread; returns at once and never waits for the
  // task. Tasks run in the order they were posted. An error text when the loop has ended.
  [[nodiscard]] virtual TextResult<void> post_to_ui(UiTask task) = 0;

  // Ends the event loop with this exit status; from any thread.
  virtual void quit(int exit_code) = 0;

  // Ends the event loop, then releases the single-instance claim and starts the program again in
  // this process with the restart arguments; from any thread. The program is the host's restart program
  // when it was given one, else the command this process was started by (as found on PATH then),
  // so that after an update it is the new version.
  virtual void restart() = 0;

  // True once run() holds the single-instance claim, or runs alone because the desktop has no
  // session bus; false before run() and in a second start.
  virtual bool is_primary_instance() const = 0;
};

// The desktop's application under `application_id` (a D-Bus well-known name on Linux, such as
// "net.example.App"), started with `arguments` (the program path first). Fails when the id is not
// valid. `restart_program`, when given, is what a restart starts (the installed command link);
// `restart_arguments`, when given, its arguments (the program's name first), else `arguments`.
[[nodiscard]] TextResult<std::shared_ptr<AppHost>> make_app_host(const std::string& application_id,
                                                                 std::vector<std::string> arguments,
                                                                 std::filesystem::path restart_program = {},
                                                                 std::vector<std::string> restart_arguments = {});

}  // namespace tarvo::platform
