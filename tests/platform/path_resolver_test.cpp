/*
 * Checks how the path resolver derives the configuration and pictures folders from environment
 * variables and user-dirs.dirs. Each test gets its own temporary home, passed in through a fake
 * environment, so the real $HOME is not consulted for the cases that set it.
 */
#include "platform/path_resolver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/fake_environment.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using testing::fake_environment;

class PathResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs from sharing, and deleting, one another's
    // folder.
    home_ = fs::temp_directory_path() / ("tarvo_resolver_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An ofstream does not create folders, so write_user_dirs needs .config to exist already.
    fs::create_directories(home_ / ".config");
  }
  void TearDown() override { fs::remove_all(home_); }

  void write_user_dirs(const std::string& text) { std::ofstream(home_ / ".config" / "user-dirs.dirs") << text; }

  fs::path home_;
};

TEST_F(PathResolverTest, AppDataFolderFollowsXdgConfigHomeThenHome) {
  EXPECT_EQ(*make_path_resolver(fake_environment({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", home_}}))->app_data_dir(),
            fs::path("/cfg"));
  // A relative XDG_CONFIG_HOME counts as unset, so "cfg" yields home_/.config.
  EXPECT_EQ(*make_path_resolver(fake_environment({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", home_}}))->app_data_dir(),
            home_ / ".config");
  // Without $HOME the account's home folder from the user database serves.
  EXPECT_TRUE(make_path_resolver(fake_environment({}))->app_data_dir());
}

TEST_F(PathResolverTest, PicturesFolderComesFromUserDirsElseHomePictures) {
  struct Case {
    const char* file;  // nullptr: no user-dirs.dirs
    fs::path expected;
  };
  // The last assignment wins, so a then b gives b. A bare "$HOME/", a relative path, "$HOMEX" and
  // a missing closing quote each fall back to home_/Pictures.
  const Case cases[] = {
      {nullptr, home_ / "Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home_ / "Bilder"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/data/photos\"\n",
       "/data/photos"},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", home_ / "My \"Pics\""},
      {"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", home_ / "b"},
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", home_ / "Pictures"},
      {"XDG_PICTURES_DIR=\"relative/pics\"\n", home_ / "Pictures"},
      {"XDG_PICTURES_DIR=\"$HOMEX/pics\"\n", home_ / "Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/unterminated\n", home_ / "Pictures"},
  };
  // One resolver serves all cases, so picture_dir() has to read the file afresh on each call; a
  // cached first answer would fail the second case.
  const auto resolver = make_path_resolver(fake_environment({{"HOME", home_}}));
  for (const auto& c : cases) {
    fs::remove(home_ / ".config" / "user-dirs.dirs");
    if (c.file != nullptr) write_user_dirs(c.file);
    EXPECT_EQ(*resolver->picture_dir(), c.expected) << (c.file ? c.file : "(no file)");
  }
}

}  // namespace
}  // namespace tarvo::platform
