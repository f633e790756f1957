#include "util/log.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "util/never_destroyed.hpp"

namespace tarvo::log {
namespace {

// Every logger writes to one distributing sink, so a sink added later (the log file) reaches every
// logger without touching their sink lists while other threads log.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;

  Registry() {
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    stderr_sink->set_level(spdlog::level::warn);
    shared_sink->add_sink(stderr_sink);
  }
};

// Never destroyed: a download thread left running at the program's end still logs.
Registry& registry() {
  static NeverDestroyed<Registry> instance;
  return instance.get();
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.loggers.find(module);
  if (found != reg.loggers.end()) return found->second;
  auto logger = std::make_shared<spdlog::logger>("app_lib::" + module, reg.shared_sink);
  logger->set_level(spdlog::level::debug);
  // The file is read while the program runs, and an update replaces the process without unwinding:
  // every record of information level and above reaches the file at once.
  logger->flush_on(spdlog::level::info);
  reg.loggers.emplace(module, logger);
  return logger;
}

bool init_file_logging(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  spdlog::sink_ptr file_sink;
  // The log is the user's alone, whatever the umask; rotation opens new files too.
  spdlog::file_event_handlers owner_only;
  owner_only.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
  try {
    file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / "tarvo.log").string(), 5 * 1024 * 1024, 3,
                                                                       false, owner_only);
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  file_sink->set_level(spdlog::level::debug);
  registry().shared_sink->add_sink(file_sink);
  return true;
}

std::filesystem::path default_log_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "zarorarodozevuv.tarvo";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".local/state/zarorarodozevuv.tarvo";
}

}  // namespace tarvo::log
