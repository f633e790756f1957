#include "platform/executable_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableDir, IsTheFolderOfTheRunningTestProgram) {
  const auto dir = platform::executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::is_regular_file(*dir / "tarvo_tests"));
}

TEST(ResourcesDir, FallsBackToTheSourceTreeWhenNothingIsBesideTheExecutable) {
  // The test program sits in the build tree, where no resources folder is copied.
  const auto dir = platform::resources_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::equivalent(*dir, fs::path(TARVO_SOURCE_DIR) / "resources"));
}

}  // namespace
}  // namespace tarvo
