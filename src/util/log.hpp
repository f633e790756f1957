#pragma once
// Diagnostics: one named spdlog logger per module, all writing to the same sinks (stderr from
// warning level on, and the rotating log file once init_file_logging ran).
// Never log a token, a key, a deep link's query, credentials or an Authorization header.
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace tarvo::log {

// The logger of a module, such as "usecase::download_usecase". Cheap after the first call.
std::shared_ptr<spdlog::logger> get(const std::string& module);

// Adds the rotating log file `dir/tarvo.log` (the folder is created 0700) to every logger.
[[nodiscard]] bool init_file_logging(const std::filesystem::path& dir);

// $XDG_STATE_HOME/zarorarodozevuv.tarvo, else ~/.local/state/zarorarodozevuv.tarvo.
std::filesystem::path default_log_dir();

}  // namespace tarvo::log
