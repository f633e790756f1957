#include "platform/executable_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableDir, IsTheFolderOfTheRunningTestProgram) {
  const auto dir = platform::executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::is_regular_file(*dir / "tarvo_platform_tests"));
}

TEST(ResourcesDir, IsOnlyTheFolderBesideTheRunningProgram) {
  // The test program sits in the build tree, where nothing links resources beside it; the source
  // tree's folder is never looked up.
  EXPECT_EQ(platform::resources_dir(), std::nullopt);
}

}  // namespace
}  // namespace tarvo
