#include "platform/executable_dir.hpp"

#include <string_view>

#include <gtest/gtest.h>

#include "config/build_settings.hpp"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableDir, IsTheFolderOfTheRunningTestProgram) {
  const auto dir = platform::executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::is_regular_file(*dir / "tarvo_platform_tests"));
}

TEST(ResourcesDir, FallsBackToTheSourceTreeOnlyInDebugBuilds) {
  // The test program sits in the build tree, where no resources folder is copied.
  const auto dir = platform::resources_dir();
  if (std::string_view(build_settings::kResourcesDir).empty()) {
    EXPECT_FALSE(dir.has_value()) << dir->string();
  } else {
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(fs::equivalent(*dir, fs::path(TARVO_SOURCE_DIR) / "resources"));
  }
}

}  // namespace
}  // namespace tarvo
