#include "util/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes{};
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TextResult<ProgramOutcome> run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit, std::size_t max_output) {
  const auto failed = [&program](std::string_view step, int error) {
    return std::unexpected(fmt::format("cannot run {}: {}: {}", program.string(), step, std::generic_category().message(error)));
  };
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed("pipe", errno);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);
  SpawnAttributes attributes;
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes.attributes, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(), environ);
      error != 0) {
    return failed("spawn", error);
  }
  // The child holds its own copy; this one is closed so that the child's end is the reader's EOF,
  // which a failed close cannot change.
  (void)write_end.close();

  const auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  };
  const auto kill_and_reap = [&reap, pid] {
    ::kill(-pid, SIGKILL);
    reap();
  };
  // The child is not reaped before the end, so its id cannot be reused in between.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!exited.valid()) {
    const int error = errno;
    kill_and_reap();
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
      const ssize_t received = ::read(read_end.get(), buffer, sizeof buffer);
      if (received > 0) {
        outcome.output.append(buffer, std::min(static_cast<std::size_t>(received), max_output - outcome.output.size()));
      } else if (received == 0 || errno != EINTR) {
        output_open = false;
      }
    }
    if (waits[1].revents != 0) program_exited = true;
  }
  if (output_open || !program_exited) {
    kill_and_reap();
    return std::unexpected(fmt::format("{} did not finish within {} ms", program.string(), limit.count()));
  }
  const int status = reap();
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace tarvo
