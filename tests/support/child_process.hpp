#pragma once
// Helper programs that tests start (moto, private D-Bus daemons, D-Bus mocks): each runs in a
// process group of its own, which dies with the test process and is ended as a whole.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo::testing {

// The first executable `program` in a folder of PATH.
std::optional<std::string> find_on_path(std::string_view program);

struct ChildOptions {
  std::vector<std::string> extra_environment;  // "NAME=value", added to (or replacing in) this process's
  int stdout_fd = -1;                          // becomes the child's standard output when set
  int stderr_fd = -1;                          // becomes the child's standard error when set
};

// Starts `args[0]` (a path) with `args` in a new process group.
TextResult<pid_t> spawn_process_group(const std::vector<std::string>& args, const ChildOptions& options = {});

// Ends the group (TERM, then KILL after a few seconds) and reaps its leader.
void stop_process_group(pid_t pid);

}  // namespace tarvo::testing
