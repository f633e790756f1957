/*
 * Exercises finding a per-user install, choosing the command to launch, and installing a package
 * beside the running version. Each test works on real folders and links set up by its own
 * InstalledHome. detect_install_layout comes first and yields the layout that install_version
 * needs; that call then either returns the new program's path with the command link switched to
 * it, or an error with the old link still in place. The packages hold small shell scripts that
 * print a version, because a new program has to report its version before it takes over.
 */
#include "usecase/repository/install_layout.hpp"

#include <unistd.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/installed_home.hpp"
#include "support/release_signing.hpp"

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::InstalledHome;

// The time a new program gets to report its version. It is ample for the scripts used here; the
// test of the time limit passes its own, much shorter one.
constexpr auto kCheckLimit = 10s;

// Counts the direct children, names with a leading dot included, so a forgotten temporary file or
// link raises the number.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Opening follows links, so reading the command gives the text of the program it leads to. A file
// that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// For tests that take a successful detection for granted. A failure is recorded without ending the
// test, and an empty layout is returned. The error is streamed only when the expectation fails, so
// it is not read from a result that holds a value.
InstallLayout detected(const InstalledHome& installed) {
  auto layout = detect_install_layout(installed.home(), installed.executable_dir());
  EXPECT_TRUE(layout.has_value()) << layout.error();
  return layout.value_or(InstallLayout{});
}

TEST(InstallLayout, FindsThePerUserInstallOfTheRunningProgram) {
  const InstalledHome installed;
  const InstallLayout layout = detected(installed);
  // The layout holds the resolved folder, so the expected path has to be resolved as well.
  EXPECT_EQ(layout.running_version_dir, fs::canonical(installed.executable_dir()));
  EXPECT_EQ(layout.command, installed.command());
  EXPECT_EQ(layout.versions_root, installed.versions_root());
}

TEST(InstallLayout, RefusesACopyThatIsNotInstalledPerUser) {
  const InstalledHome installed;
  const fs::path elsewhere = installed.home() / "opt" / "tarvo";
  fs::create_directories(elsewhere);
  // The folder was created first, so the refusal is about where it lies and not about its being
  // missing.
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
  // The link has to be gone before this write; otherwise the stream would follow it and overwrite
  // the installed program instead of creating a regular file.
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
  // Without a usable per-user install the path passed in comes back unchanged, whether the program
  // lies elsewhere or, as on the next line, no home is known.
  EXPECT_EQ(launch_command(installed.home(), elsewhere, elsewhere / kProgramName), elsewhere / kProgramName);
  EXPECT_EQ(launch_command(std::nullopt, installed.executable_dir(), running), running);
}

TEST(InstallLayout, InstallsBesideTheRunningVersionAndSwitchesTheCommand) {
  const InstalledHome installed;
  const InstallLayout layout = detected(installed);
  // A folder of the same version left by an install that never switched the command.
  fs::create_directories(installed.versions_root() / "2.3.0" / "stale");

  // A switch killed before its rename left its temporary link; the user's own files stay.
  fs::create_symlink(installed.executable_dir() / kProgramName, installed.command().parent_path() / ".zarorarodozevuv-tarvo.0a1b2c3d4e5f");
  // This file shares its prefix with the leftover link but is a regular file with another ending,
  // so a clean-up that went by the prefix alone would delete it.
  std::ofstream(installed.command().parent_path() / ".zarorarodozevuv-tarvo.notes") << "mine";

  // The script prints exactly the version being installed; any other answer would be refused
  // before the switch.
  auto program = install_version(layout, "2.3.0", testing::make_package("#!/bin/sh\necho 2.3.0\n"), kCheckLimit);
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(*program, installed.versions_root() / "2.3.0" / "zarorarodozevuv-tarvo");
  EXPECT_EQ(installed.command_target(), *program);
  EXPECT_EQ(read(installed.command()), "#!/bin/sh\necho 2.3.0\n");
  EXPECT_EQ(read(installed.versions_root() / "2.3.0" / "resources" / "notes.txt"), "resource");
  // The leftover folder of the same version is replaced, not merged with the new files.
  EXPECT_FALSE(fs::exists(installed.versions_root() / "2.3.0" / "stale"));
  EXPECT_EQ(fs::status(installed.versions_root() / "2.3.0").permissions(), fs::perms(0755));
  // The previous version stays, and nothing but the two versions is left in the folder.
  EXPECT_TRUE(fs::exists(installed.executable_dir() / "zarorarodozevuv-tarvo"));
  // The two entries are the running version and 2.3.0, so nothing used during unpacking may remain
  // here.
  EXPECT_EQ(entries(installed.versions_root()), 2u);
  // The command link and the notes file make two; the leftover temporary link would make three.
  EXPECT_EQ(entries(installed.command().parent_path()), 2u);
  EXPECT_TRUE(fs::exists(installed.command().parent_path() / ".zarorarodozevuv-tarvo.notes"));
}

TEST(InstallLayout, ABadPackageLeavesTheInstallAsItWas) {
  const InstalledHome installed;
  const InstallLayout layout = detected(installed);
  // Remembers where the link led before the first attempt; each refused install has to leave it
  // there.
  const fs::path before = installed.command_target();
  // Here expected is a part of the error message, so a case also fails when the package is refused
  // for another reason.
  struct Case {
    std::string name;
    std::string version;
    std::string package;
    std::string expected;
  };
  // An entry for make_tar gives a path, its content, the tar type '0' for a regular file and a
  // mode. Mode 0644 has no execute bit, which is why the second package counts as holding no
  // program.
  const std::vector<Case> cases = {
      {"no program", "2.3.0", testing::make_tar({{"resources/notes.txt", "x", '0', 0644, {}}}), "holds no program"},
      {"program not executable", "2.3.0", testing::make_tar({{"zarorarodozevuv-tarvo", "x", '0', 0644, {}}}),
       "holds no program"},
      {"escaping entry", "2.3.0", testing::make_tar({{"../evil", "x", '0', 0644, {}}}), "leads out of its folder"},
      {"running version", "2.2.0", testing::make_package("#!/bin/sh\necho 2.2.0\n"), "is the running one"},
      {"version naming a path", "../2.3.0", testing::make_package(), "cannot name a version folder"},
      // Signed packages whose program cannot take over.
      {"program of another version", "2.3.0", testing::make_package("#!/bin/sh\necho 2.2.0\n"),
       "does not report version 2.3.0 (exit status 0, printed \"2.2.0\")"},
      {"program that fails", "2.3.0", testing::make_package("#!/bin/sh\necho 2.3.0\nexit 3\n"),
       "does not report version 2.3.0 (exit status 3"},
      {"program that cannot be run", "2.3.0", testing::make_package("\x7f" "ELF broken"), "the new program does not start"},
      {"program that prints nothing", "2.3.0", testing::make_package(), "printed \"\""},
  };
  for (const auto& each : cases) {
    // All cases share one install that is not reset in between, so each refusal has to clean up
    // after itself.
    auto result = install_version(layout, each.version, each.package, kCheckLimit);
    ASSERT_FALSE(result.has_value()) << each.name;
    EXPECT_NE(result.error().find(each.expected), std::string::npos) << each.name << ": " << result.error();
    EXPECT_EQ(installed.command_target(), before) << each.name;
    // Only the running version's folder may be left.
    EXPECT_EQ(entries(installed.versions_root()), 1u) << each.name;
  }
  // The count above would reveal a stray file among the version folders; this looks one level
  // higher, where an entry starting with ".." could also have ended up.
  EXPECT_FALSE(fs::exists(installed.versions_root().parent_path() / "evil"));
}

TEST(InstallLayout, AProgramThatDoesNotAnswerInTimeIsRefusedAndStopped) {
  const InstalledHome installed;
  // The script prints the right version at once and then sleeps for 30 seconds. The right text is
  // therefore not enough: the program also has to finish within the 200 ms given here.
  auto result = install_version(detected(installed), "2.3.0", testing::make_package("#!/bin/sh\necho 2.3.0\nsleep 30\n"), 200ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("did not finish within 200 ms"), std::string::npos) << result.error();
  EXPECT_EQ(installed.command_target(), installed.executable_dir() / kProgramName);
  EXPECT_EQ(entries(installed.versions_root()), 1u);
}

TEST(InstallLayout, AHomeReachedThroughALinkKeepsTheRunningVersionSafe) {
  const InstalledHome installed;
  const fs::path linked_home = installed.home().string() + "-link";
  fs::create_symlink(installed.home(), linked_home);
  // Both paths go through the link, while the layout is expected to hold resolved ones. Otherwise
  // the running version would look like a different folder from the one about to be replaced.
  auto layout = detect_install_layout(linked_home, linked_home / ".local" / "lib" / kProgramName / "2.2.0");
  // Removed before the assertions, so the link does not stay behind when one of them ends the
  // test. The installs below also have to manage without it.
  fs::remove(linked_home);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->versions_root, fs::canonical(installed.versions_root()));
  EXPECT_EQ(layout->command, fs::canonical(installed.command().parent_path()) / kProgramName);

  // A folder named as the offered version is the running one: it is never replaced.
  auto running = install_version(*layout, "2.2.0", testing::make_package("#!/bin/sh\necho 2.2.0\n"), kCheckLimit);
  ASSERT_FALSE(running.has_value());
  EXPECT_NE(running.error().find("is the running one"), std::string::npos) << running.error();
  // The program's old text shows that the running folder was not overwritten by the package of the
  // same version.
  EXPECT_EQ(read(installed.executable_dir() / kProgramName), "#!/bin/sh\n");

  auto newer = install_version(*layout, "2.3.0", testing::make_package("#!/bin/sh\necho 2.3.0\n"), kCheckLimit);
  ASSERT_TRUE(newer.has_value()) << newer.error();
  EXPECT_EQ(read(installed.command()), "#!/bin/sh\necho 2.3.0\n");
}

TEST(InstallLayout, RefusesFoldersThatOtherUsersCanChange) {
  // Each case spoils one folder, either by adding a permission or by changing its owner.
  struct Case {
    std::string name;
    // A function instead of a path, because each case gets a home of its own whose folders are
    // known only inside the loop.
    std::function<fs::path(const InstalledHome&)> folder;
    std::optional<fs::perms> added;  // else the folder is given to another user
  };
  const auto versions = [](const InstalledHome& installed) { return installed.versions_root(); };
  const auto running = [](const InstalledHome& installed) { return installed.executable_dir(); };
  const auto bin = [](const InstalledHome& installed) { return installed.command().parent_path(); };
  const auto local = [](const InstalledHome& installed) { return installed.home() / ".local"; };
  std::vector<Case> cases = {
      {"versions folder writable by all", versions, fs::perms::others_write},
      {"running version writable by all", running, fs::perms::others_write},
      {"command folder writable by all", bin, fs::perms::others_write},
      {"folder above writable by all", local, fs::perms::others_write},
      {"home writable by all", [](const InstalledHome& installed) { return installed.home(); }, fs::perms::others_write},
  };
  // Only the superuser can give a folder away.
  if (::geteuid() == 0) {
    cases.push_back({"versions folder of another user", versions, std::nullopt});
    cases.push_back({"command folder of another user", bin, std::nullopt});
  }
  for (const auto& each : cases) {
    // A fresh home for each case keeps one folder's changed permissions from deciding the next
    // case.
    const InstalledHome installed;
    const fs::path folder = each.folder(installed);
    if (each.added) {
      // Adds the bit to those already set; replacing them could lock the test itself out of the
      // folder.
      fs::permissions(folder, *each.added, fs::perm_options::add);
    } else {
      // The ids only have to differ from the test's own user, which is the superuser whenever such
      // a case is in the list.
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << each.name;
    }
    auto layout = detect_install_layout(installed.home(), installed.executable_dir());
    ASSERT_FALSE(layout.has_value()) << each.name;
    // The whole message is compared, with the resolved path in it, so the refusal must name the
    // very folder that was changed and not one above or below it.
    const std::string expected = fmt::format("{} {}", fs::canonical(folder).string(),
                                             each.added ? "is writable by other users" : "belongs to another user");
    EXPECT_EQ(layout.error(), expected) << each.name;
    // Nor does a restart go through the command.
    EXPECT_EQ(launch_command(installed.home(), installed.executable_dir(), "/running"), "/running") << each.name;
  }
}

}  // namespace
}  // namespace tarvo::update
