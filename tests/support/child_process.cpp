/*
 * Starts programs in process groups of their own and ends each group as a whole. find_on_path can
 * supply the path for `args[0]`; spawn_process_group returns the leader's pid, which is also the
 * group's id and is what stop_process_group takes. Nothing is remembered between calls, so the
 * caller keeps the pid and stops it once. A program that can't be executed shows as exit status
 * 127, not as a spawn error.
 */
#include "support/child_process.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tarvo::testing {

std::optional<std::string> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

TextResult<pid_t> spawn_process_group(const std::vector<std::string>& args, const ChildOptions& options) {
  // Everything the child needs is built before the fork: only async-signal-safe calls after it.
  std::vector<std::string> arg_copies = args;
  std::vector<char*> argv;
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // Keeps the "=", so that an extra "PATH=/x" replaces PATH but leaves PATHS alone.
    const auto name = variable.substr(0, variable.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : options.extra_environment) replaced = replaced || extra.starts_with(name);
    if (!replaced) environment.emplace_back(variable);
  }
  environment.insert(environment.end(), options.extra_environment.begin(), options.extra_environment.end());
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("fork() failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    if (options.stdout_fd >= 0 && ::dup2(options.stdout_fd, STDOUT_FILENO) < 0) ::_exit(127);
    if (options.stderr_fd >= 0 && ::dup2(options.stderr_fd, STDERR_FILENO) < 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists whichever runs first
  return pid;
}

void stop_process_group(pid_t pid) {
  using namespace std::chrono_literals;
  ::kill(-pid, SIGTERM);
  // 100 rounds of 50 ms give the leader about 5 s to end by itself.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // anything the leader left behind
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace tarvo::testing
