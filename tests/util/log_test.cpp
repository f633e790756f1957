#include "util/log.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo::log {
namespace {

namespace fs = std::filesystem;

// The log file, added while other threads log, receives the records of loggers made before and after.
TEST(Log, FileAddedLaterReachesEveryLogger) {
  const fs::path dir = fs::temp_directory_path() / ("tarvo_log_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto early = get("test::early");
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) early->debug("busy {}", i);
  });
  ASSERT_TRUE(init_file_logging(dir));
  writer.join();
  early->info("from the early logger");
  get("test::late")->info("from the late logger");
  early->flush();
  get("test::late")->flush();

  std::ifstream in(dir / "tarvo.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[app_lib::test::early] [info] from the early logger"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[app_lib::test::late] [info] from the late logger"), std::string::npos);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  // Whatever the umask: the log is the user's alone.
  EXPECT_EQ(fs::status(dir / "tarvo.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::log
