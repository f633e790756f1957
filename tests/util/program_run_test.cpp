#include "util/program_run.hpp"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace
}  // namespace tarvo
