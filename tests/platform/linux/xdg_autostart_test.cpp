/*
 * Exercises the login autostart switch against a real temporary folder, checking both the file it
 * leaves and the state it reports. The fixture hands that folder over as XDG_CONFIG_HOME in a fake
 * environment, so the entry the tests read or write by hand is the one under test. GLib parses the
 * result, so key order and spacing don't matter.
 */
#include <glib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "support/fake_environment.hpp"
#include "support/local_store_fixture.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::unique_temp_dir("tarvo_autostart");
    // An entry left at this path would make the first is_enabled() check fail.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<Autostart> autostart() {
    return make_autostart({.id = "zarorarodozevuv.tarvo",
                           .name = "Roridareda ziv avozo.tarvo",
                           .command = {"/opt/Tarvo App/zarorarodozevuv-tarvo"}},
                          testing::fake_environment({{"XDG_CONFIG_HOME", root_.string()}}));
  }
  // The file name is the id given in autostart() plus ".desktop"; change both together.
  fs::path entry() const { return root_ / "autostart" / "zarorarodozevuv.tarvo.desktop"; }

  fs::path root_;
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryTheDesktopLaunchesAndDisableRemovesIt) {
  auto subject = autostart();
  // An error result compares unequal to false, so this also proves that a missing entry isn't
  // reported as a failure.
  EXPECT_EQ(subject->is_enabled(), false);

  ASSERT_TRUE(subject->enable());
  EXPECT_EQ(subject->is_enabled(), true);
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
  // The program path contains a space, so Exec must carry its own quotes; unquoted, it would split
  // into "/opt/Tarvo" and "App/zarorarodozevuv-tarvo".
  EXPECT_STREQ(exec, "\"/opt/Tarvo App/zarorarodozevuv-tarvo\"");
  EXPECT_STREQ(name, "Roridareda ziv avozo.tarvo");
  EXPECT_STREQ(type, "Application");
  g_free(exec);
  g_free(name);
  g_free(type);
  g_key_file_free(file);

  ASSERT_TRUE(subject->disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(subject->is_enabled(), false);
  EXPECT_TRUE(subject->disable()) << "disabling twice is no failure";
}

TEST_F(XdgAutostartTest, AnEntryTheDesktopHidIsOffAndAnUnreadableOneIsAnError) {
  testing::write_file(entry(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  // The entry exists, so its presence alone can't decide the answer; Hidden=true has to count as
  // off.
  EXPECT_EQ(autostart()->is_enabled(), false);

  testing::write_file(entry(), "not a key file");
  const auto state = autostart()->is_enabled();
  // Stops here if there is a value, because calling error() on one is undefined.
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().starts_with("cannot read the autostart entry: ")) << state.error();
  ASSERT_TRUE(autostart()->enable()) << "enabling replaces a broken entry";
  EXPECT_EQ(autostart()->is_enabled(), true);
}

TEST(XdgAutostartWithoutHome, ReportsThatThereIsNoConfigurationFolder) {
  auto subject = make_autostart({.id = "a.b", .name = "n", .command = {"/x"}}, testing::fake_environment({}));
  EXPECT_EQ(subject->is_enabled(), std::unexpected(std::string("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set")));
  EXPECT_FALSE(subject->enable());
}

}  // namespace
}  // namespace tarvo::platform
