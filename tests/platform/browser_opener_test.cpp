/*
 * Checks that an https address reaches the desktop's default handler unchanged, and that other
 * kinds of address are refused. SetUp builds a small desktop in a temporary folder: a script, a
 * desktop entry that names it as a handler, and a list that makes it the default. open_in_child
 * opens the address in a forked process that looks only at that folder; the script writes down its
 * argument, and the test waits for that file and compares it.
 */
#include "platform/browser_opener.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SystemBrowserOpenerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tarvo-browser-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // A desktop whose default https handler records the one argument it is given.
    write_file(dir_ / "record.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened.tmp\"\n"
                                   "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    // The desktop entry runs the script directly, so it needs the right to execute.
    fs::permissions(dir_ / "record.sh", fs::perms::owner_all);
    write_file(dir_ / "data/applications/tarvo-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (dir_ / "record.sh").string() +
                   " %u\nMimeType=x-scheme-handler/https;\n");
    write_file(dir_ / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=tarvo-recorder.desktop\n");
    // Takes the place of the system-wide XDG folders, so that a browser installed on this machine
    // cannot be picked instead of the recorder.
    fs::create_directories(dir_ / "empty");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the address in a child process, whose desktop configuration points at the recorder
  // (GIO reads the XDG folders once per process); returns the child's exit status.
  int open_in_child(const std::string& url) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
      ::setenv("XDG_DATA_DIRS", (dir_ / "empty").c_str(), 1);
      ::setenv("XDG_CONFIG_DIRS", (dir_ / "empty").c_str(), 1);
      ::setenv("GIO_USE_VFS", "local", 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::_exit(system_browser_opener()->open_url(url) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, apart from 0 (opened) and 1 (refused).
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

TEST_F(SystemBrowserOpenerTest, HandsTheWholeAddressToTheHandlerAsOneArgument) {
  // A shell would run the $(touch ...) part, split at & and strip the single quotes, so either the
  // file "pwned" would appear or the recorded text would differ.
  const std::string url = "https://example.invalid/getLogin?a=1&b=$(touch " + (dir_ / "pwned").string() + ")&c='x y'";
  ASSERT_EQ(open_in_child(url), 0);
  const auto opened = dir_ / "opened";
  // The handler may still be running when the child has exited, so the file is polled for up to
  // 1000 times 10 ms, about 10 seconds. The script renames the finished file into place, so once
  // it exists its text is complete.
  for (int i = 0; i < 1000 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(opened));
  EXPECT_EQ(read_file(opened), url);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(SystemBrowserOpenerTest, RefusesAddressesThatAreNotWebPages) {
  EXPECT_FALSE(system_browser_opener()->open_url("file:///etc/passwd"));
  EXPECT_FALSE(system_browser_opener()->open_url("zarorarodozevuv.tarvo://callback?idToken=x"));
}

}  // namespace
}  // namespace tarvo::platform
