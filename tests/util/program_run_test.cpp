#include "util/program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/unique_fd.hpp"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, PassesOnOnlyTheStandardDescriptorsWithNothingToRead) {
  // A descriptor this process holds without close-on-exec (as the session bus connection is).
  const UniqueFd inheritable(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable.valid());
  const std::string script = fmt::format("cat; test -e /proc/$$/fd/{} && echo passed on; test -e /proc/$$/fd/2 && echo 2; exit 4",
                                         inheritable.get());
  auto outcome = run_program("/bin/sh", {"-c", script}, 10s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->output, "2\n");
  EXPECT_EQ(outcome->exit_status, 4);
}

TEST(RunProgram, KeepsOnlyTheFirstBytesOfALongOutput) {
  auto outcome = run_program("/bin/sh", {"-c", "head -c 100000 /dev/zero | tr '\\0' v"}, 10s, 10);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->output, "vvvvvvvvvv");
  EXPECT_EQ(outcome->exit_status, 0);
}

TEST(RunProgram, AMissingProgramIsAnError) {
  auto outcome = run_program("/nonexistent/program", {}, 10s);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "cannot run /nonexistent/program: spawn: No such file or directory");
}

// The new version's check must leave nothing running that the program started, however the child
// got away from it, and whether the program ends or is killed at the limit. Each child writes its
// own pid to a file, which the program waits for.
TEST(RunProgram, NothingTheProgramStartedOutlivesTheRun) {
  struct Case {
    std::string name;
    std::string start_child;  // shell words; {pid} is the file for the child's pid
    bool ends;                // else the program hangs until the limit
  };
  const std::string detached_child = "sh -c 'echo $$ > {pid}; exec sleep 1000' </dev/null >/dev/null 2>&1";
  const Case cases[] = {
      {"a background child", "sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > {pid}", true},
      {"a background child holding the output", "sleep 1000 & echo $! > {pid}", true},
      {"a child in a session of its own", "setsid " + detached_child + " &", true},
      {"an orphan of a double fork", "(" + detached_child + " &)", true},
      {"a child in a session of its own, the program killed at the limit", "setsid " + detached_child + " &", false},
  };
  char folder_template[] = "/tmp/tarvo-program-run-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder(folder_template);
  for (const auto& c : cases) {
    const std::string pid_file = (folder / "child.pid").string();
    std::filesystem::remove(pid_file);
    std::string start_child = c.start_child;
    for (auto at = start_child.find("{pid}"); at != std::string::npos; at = start_child.find("{pid}")) {
      start_child.replace(at, 5, pid_file);
    }
    const std::string script = fmt::format("{}\nuntil [ -s {} ]; do sleep 0.01; done; echo 9.9.9; {}", start_child,
                                           pid_file, c.ends ? "exit 0" : "exec sleep 1000");
    const auto outcome = run_program("/bin/sh", {"-c", script}, c.ends ? 10s : 2s);
    if (c.ends) {
      ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
      EXPECT_EQ(outcome->output, "9.9.9\n") << c.name;
      EXPECT_EQ(outcome->exit_status, 0) << c.name;
    } else {
      EXPECT_FALSE(outcome.has_value()) << c.name;
    }
    std::ifstream pid_text(pid_file);
    pid_t child = 0;
    ASSERT_TRUE(pid_text >> child) << c.name;
    EXPECT_EQ(::kill(child, 0), -1) << c.name << ": the child " << child << " still runs";
    EXPECT_EQ(errno, ESRCH) << c.name;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarvo
