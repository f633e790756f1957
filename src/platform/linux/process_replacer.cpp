#include "platform/process_replacer.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/posix_io.hpp"

namespace tarvo::platform {
namespace {

class ExecProcessReplacer final : public ProcessReplacer {
 public:
  [[nodiscard]] TextResult<void> replace_process(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) override {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Descriptors opened without close-on-exec (the log file, the session bus connection that
    // holds the single-instance name) must not reach the new program. Only flagged, so that they
    // stay usable if the exec fails.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    return std::unexpected(fmt::format("cannot run {}: {}", program.string(), posix_io::last_error().message()));
  }
};

}  // namespace

std::shared_ptr<ProcessReplacer> exec_process_replacer() { return std::make_shared<ExecProcessReplacer>(); }

}  // namespace tarvo::platform
