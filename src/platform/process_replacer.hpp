#pragma once
// Replacing the running process with another program: the restart into a newly installed version.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo::platform {

class ProcessReplacer {
 public:
  virtual ~ProcessReplacer() = default;
  // Runs `program` in place of this process with `arguments` (the first is the program's name),
  // keeping the environment; returns only when that fails.
  [[nodiscard]] virtual TextResult<void> replace_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments) = 0;
};

// exec(3), every descriptor but the standard three closed in the new program.
std::shared_ptr<ProcessReplacer> exec_process_replacer();

}  // namespace tarvo::platform
