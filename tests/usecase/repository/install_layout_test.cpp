#include "usecase/repository/install_layout.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/installed_home.hpp"
#include "support/release_signing.hpp"

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;
using testing::InstalledHome;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

InstallLayout detected(const InstalledHome& installed) {
  auto layout = detect_install_layout(installed.home(), installed.executable_dir());
  EXPECT_TRUE(layout.has_value()) << layout.error();
  return layout.value_or(InstallLayout{});
}

TEST(InstallLayout, FindsThePerUserInstallOfTheRunningProgram) {
  const InstalledHome installed;
  const InstallLayout layout = detected(installed);
  EXPECT_EQ(layout.running_version_dir, fs::canonical(installed.executable_dir()));
  EXPECT_EQ(layout.command, installed.command());
  EXPECT_EQ(layout.versions_root, installed.versions_root());
}

TEST(InstallLayout, RefusesACopyThatIsNotInstalledPerUser) {
  const InstalledHome installed;
  const fs::path elsewhere = installed.home() / "opt" / "tarvo";
  fs::create_directories(elsewhere);
  auto outside = detect_install_layout(installed.home(), elsewhere);
  ASSERT_FALSE(outside.has_value());
  EXPECT_NE(outside.error().find("does not run from a version folder in"), std::string::npos) << outside.error();

  // A version folder that the command does not lead to (an older copy started by hand).
  fs::create_directories(installed.versions_root() / "2.1.0");
  auto not_current = detect_install_layout(installed.home(), installed.versions_root() / "2.1.0");
  ASSERT_FALSE(not_current.has_value());
  EXPECT_NE(not_current.error().find("is not a link to the running program"), std::string::npos) << not_current.error();

  // A command that is a copy, not a link, cannot be switched to a new version.
  fs::remove(installed.command());
  std::ofstream(installed.command()) << "copy";
  EXPECT_FALSE(detect_install_layout(installed.home(), installed.executable_dir()).has_value());
}

TEST(InstallLayout, LaunchesThePerUserInstallThroughItsCommandLink) {
  const InstalledHome installed;
  const fs::path running = fs::canonical(installed.executable_dir()) / kProgramName;
  // The link, not the version folder: after an update a restart or the next login runs the new one.
  EXPECT_EQ(launch_command(installed.home(), installed.executable_dir(), running), installed.command());

  const fs::path elsewhere = installed.home() / "opt" / "tarvo";
  fs::create_directories(elsewhere);
  EXPECT_EQ(launch_command(installed.home(), elsewhere, elsewhere / kProgramName), elsewhere / kProgramName);
  EXPECT_EQ(launch_command(std::nullopt, installed.executable_dir(), running), running);
}

TEST(InstallLayout, InstallsBesideTheRunningVersionAndSwitchesTheCommand) {
  const InstalledHome installed;
  const InstallLayout layout = detected(installed);
  // A folder of the same version left by an install that never switched the command.
  fs::create_directories(installed.versions_root() / "2.3.0" / "stale");

  auto program = install_version(layout, "2.3.0", testing::make_package("#!/bin/sh\necho new\n"));
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(*program, installed.versions_root() / "2.3.0" / "zarorarodozevuv-tarvo");
  EXPECT_EQ(installed.command_target(), *program);
  EXPECT_EQ(read(installed.command()), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read(installed.versions_root() / "2.3.0" / "resources" / "notes.txt"), "resource");
  EXPECT_FALSE(fs::exists(installed.versions_root() / "2.3.0" / "stale"));
  EXPECT_EQ(fs::status(installed.versions_root() / "2.3.0").permissions(), fs::perms(0755));
  // The previous version stays, and nothing but the two versions is left in the folder.
  EXPECT_TRUE(fs::exists(installed.executable_dir() / "zarorarodozevuv-tarvo"));
  EXPECT_EQ(std::distance(fs::directory_iterator(installed.versions_root()), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(installed.command().parent_path()), fs::directory_iterator()), 1);
}

TEST(InstallLayout, ABadPackageLeavesTheInstallAsItWas) {
  const InstalledHome installed;
  const InstallLayout layout = detected(installed);
  const fs::path before = installed.command_target();
  struct Case {
    std::string name;
    std::string version;
    std::string package;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no program", "2.3.0", testing::make_tar({{"resources/notes.txt", "x", '0', 0644, {}}}), "holds no program"},
      {"program not executable", "2.3.0", testing::make_tar({{"zarorarodozevuv-tarvo", "x", '0', 0644, {}}}),
       "holds no program"},
      {"escaping entry", "2.3.0", testing::make_tar({{"../evil", "x", '0', 0644, {}}}), "leads out of its folder"},
      {"running version", "2.2.0", testing::make_package(), "is the running one"},
      {"version naming a path", "../2.3.0", testing::make_package(), "cannot name a version folder"},
  };
  for (const auto& each : cases) {
    auto result = install_version(layout, each.version, each.package);
    ASSERT_FALSE(result.has_value()) << each.name;
    EXPECT_NE(result.error().find(each.expected), std::string::npos) << each.name << ": " << result.error();
    EXPECT_EQ(installed.command_target(), before) << each.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.versions_root()), fs::directory_iterator()), 1) << each.name;
  }
  EXPECT_FALSE(fs::exists(installed.versions_root().parent_path() / "evil"));
}

}  // namespace
}  // namespace tarvo::update
