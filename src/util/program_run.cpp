#include "util/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "util/unique_fd.hpp"

extern char** environ;

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// What the keeper process (below) needs, all made before the fork: after it, in a copy of a
// process with many threads, only async-signal-safe calls may be made (no allocation).
struct KeeperSetup {
  const char* program;
  char* const* argv;
  int output_fd;   // the write end of the output pipe: the program's standard output
  int error_fd;    // close-on-exec: the program's errno when it could not be started
  int control_fd;  // the read end of a pipe whose write end only the caller holds
};

void report_start_failure(int error_fd, int error) {
  // Should the write fail, the exit status 127 still tells that the program did not run.
  (void)!::write(error_fd, &error, sizeof error);
}

// In the program's child: standard input and error on /dev/null, standard output on the pipe,
// nothing else passed on, a process group of its own; then the program.
[[noreturn]] void exec_program(const KeeperSetup& setup) {
  ::setpgid(0, 0);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_in < 0 || null_out < 0 || ::dup2(null_in, STDIN_FILENO) < 0 || ::dup2(setup.output_fd, STDOUT_FILENO) < 0 ||
      ::dup2(null_out, STDERR_FILENO) < 0 || ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    report_start_failure(setup.error_fd, errno);
    ::_exit(127);
  }
  ::execve(setup.program, setup.argv, environ);
  report_start_failure(setup.error_fd, errno);
  ::_exit(127);
}

// Kills every descendant of this process until none is left. As a child subreaper this process
// inherits the orphans of its subtree (a child that backgrounded itself, called setsid or forked
// twice), so each round kills its children, reaps one, and looks again.
void kill_descendants(pid_t program_group) {
  for (;;) {
    const int children = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (children >= 0) {
      char buffer[512];
      pid_t pid = 0;
      for (ssize_t count; (count = ::read(children, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < count; ++at) {
          if (buffer[at] >= '0' && buffer[at] <= '9') {
            pid = pid * 10 + (buffer[at] - '0');
          } else if (pid != 0) {
            ::kill(pid, SIGKILL);
            pid = 0;
          }
        }
      }
      if (pid != 0) ::kill(pid, SIGKILL);
      ::close(children);
    } else {
      // A kernel without the list of children: at least the program's own group goes.
      ::kill(-program_group, SIGKILL);
    }
    if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

// The keeper: a child subreaper that starts the program, waits for its end (or for the caller to
// give up, which closes the control pipe), then kills whatever the program left behind and ends
// as the program did.
[[noreturn]] void keep_program(const KeeperSetup& setup) {
  // Of the caller's descriptors only its three pipe ends stay: the keeper holds no other file,
  // lock or connection open while it runs.
  int kept[3] = {setup.output_fd, setup.error_fd, setup.control_fd};
  std::sort(std::begin(kept), std::end(kept));
  unsigned first = STDERR_FILENO + 1;
  for (const int fd : kept) {
    if (static_cast<unsigned>(fd) > first) ::close_range(first, static_cast<unsigned>(fd) - 1, 0);
    first = std::max(first, static_cast<unsigned>(fd) + 1);
  }
  ::close_range(first, ~0U, 0);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report_start_failure(setup.error_fd, errno);
    ::_exit(127);
  }
  const pid_t program = ::fork();
  if (program < 0) {
    report_start_failure(setup.error_fd, errno);
    ::_exit(127);
  }
  if (program == 0) exec_program(setup);
  ::close(setup.output_fd);
  ::close(setup.error_fd);

  const int program_exit = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  int status = 0;
  bool ended = false;
  while (!ended && program_exit >= 0) {
    pollfd waits[2] = {{setup.control_fd, POLLIN, 0}, {program_exit, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents != 0) break;  // the caller gave up (or ended)
    if (waits[1].revents != 0) ended = ::waitpid(program, &status, 0) == program;
  }
  kill_descendants(program);
  if (ended && WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  ::kill(::getpid(), SIGKILL);
  ::_exit(127);
}

}  // namespace

TextResult<ProgramOutcome> run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit, std::size_t max_output) {
  const auto failed = [&program](std::string_view step, int error) {
    return std::unexpected(fmt::format("cannot run {}: {}: {}", program.string(), step, std::generic_category().message(error)));
  };
  int output_fds[2];
  int error_fds[2];
  int control_fds[2];
  if (::pipe2(output_fds, O_CLOEXEC) != 0) return failed("pipe", errno);
  UniqueFd read_end(output_fds[0]);
  UniqueFd write_end(output_fds[1]);
  if (::pipe2(error_fds, O_CLOEXEC) != 0) return failed("pipe", errno);
  UniqueFd error_read(error_fds[0]);
  UniqueFd error_write(error_fds[1]);
  if (::pipe2(control_fds, O_CLOEXEC) != 0) return failed("pipe", errno);
  UniqueFd control_read(control_fds[0]);
  UniqueFd control_write(control_fds[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const KeeperSetup setup{.program = program.c_str(),
                          .argv = argv.data(),
                          .output_fd = write_end.get(),
                          .error_fd = error_write.get(),
                          .control_fd = control_read.get()};
  const pid_t keeper = ::fork();
  if (keeper < 0) return failed("fork", errno);
  if (keeper == 0) keep_program(setup);
  // Only the keeper and the program hold these now: the reader sees EOF when they are done.
  (void)write_end.close();
  (void)error_write.close();
  (void)control_read.close();

  const auto reap = [keeper] {
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  };
  // Closing the control pipe has the keeper kill the program and everything it started.
  const auto stop_and_reap = [&] {
    (void)control_write.close();
    reap();
  };
  // Nothing arrives once the program has started (the pipe closes on exec) or failed to.
  int start_error = 0;
  ssize_t received = 0;
  while ((received = ::read(error_read.get(), &start_error, sizeof start_error)) < 0 && errno == EINTR) {
  }
  if (received == static_cast<ssize_t>(sizeof start_error)) {
    stop_and_reap();
    return failed("spawn", start_error);
  }
  // The keeper is not reaped before the end, so its id cannot be reused in between.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0)));
  if (!exited.valid()) {
    const int error = errno;
    stop_and_reap();
    return failed("pidfd_open", error);
  }
  const auto deadline = Clock::now() + limit;
  ProgramOutcome outcome;
  bool output_open = true;
  bool program_exited = false;
  while ((output_open || !program_exited) && remaining_ms(deadline) > 0) {
    pollfd waits[2] = {{output_open ? read_end.get() : -1, POLLIN, 0}, {program_exited ? -1 : exited.get(), POLLIN, 0}};
    if (::poll(waits, 2, remaining_ms(deadline)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents != 0) {
      char buffer[4096];
      const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
      if (count > 0) {
        outcome.output.append(buffer, std::min(static_cast<std::size_t>(count), max_output - outcome.output.size()));
      } else if (count == 0 || errno != EINTR) {
        output_open = false;
      }
    }
    if (waits[1].revents != 0) program_exited = true;
  }
  if (output_open || !program_exited) {
    stop_and_reap();
    return std::unexpected(fmt::format("{} did not finish within {} ms", program.string(), limit.count()));
  }
  const int status = reap();
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace tarvo
