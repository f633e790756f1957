/*
 * Runs the replacer in a forked child, because a successful call never returns, and reads the
 * outcome from the child's exit status; the failing call runs in the test process itself.
 */
#include "platform/process_replacer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

TEST(ProcessReplacer, RunsTheProgramInPlaceOfTheProcessOrSaysWhyNot) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A descriptor the program opened without close-on-exec must not reach the new program.
    const int inherited = ::dup(STDERR_FILENO);
    (void)exec_process_replacer()->replace_process(
        "/bin/sh", {"sh", "-c", "if [ -e /proc/self/fd/" + std::to_string(inherited) + " ]; then exit 8; fi; exit 7"});
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 7 means the shell ran without the extra descriptor, 8 that the descriptor leaked into it, and
  // 99 that the call returned.
  EXPECT_EQ(WEXITSTATUS(status), 7);

  const auto missing = exec_process_replacer()->replace_process("/nonexistent/zarorarodozevuv-tarvo", {"zarorarodozevuv-tarvo"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot run /nonexistent/zarorarodozevuv-tarvo: No such file or directory");
}

}  // namespace
}  // namespace tarvo::platform
