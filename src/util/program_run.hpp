#pragma once
// Runs another program to completion with a time limit and reads what it prints: the check that a
// newly installed version starts and names itself before the program switches to it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo {

struct ProgramOutcome {
  int exit_status = -1;  // the exit code; -1 when a signal ended the program
  std::string output;    // standard output, at most the given number of bytes
};

// Runs `program` with `arguments` (no shell; the environment is inherited; standard input and error
// are /dev/null; no other descriptor is passed on) in a process group of its own, under a keeper
// process that is its child subreaper: when the program ends, or at `limit` (the run then fails),
// the keeper kills every process the program started, also those that left its group or session,
// before the run returns. Output beyond `max_output` bytes is dropped.
[[nodiscard]] TextResult<ProgramOutcome> run_program(const std::filesystem::path& program,
                                                     const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds limit, std::size_t max_output = 4096);

}  // namespace tarvo
