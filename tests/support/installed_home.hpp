#pragma once
// A temporary home folder in which version 2.2.0 of the program is installed per user, the
// command linked to it, as an installed copy finds itself at start-up.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::testing {

class InstalledHome {
 public:
  InstalledHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-home-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    running_ = versions_root() / "2.2.0";
    std::filesystem::create_directories(running_);
    std::filesystem::create_directories(command().parent_path());
    std::ofstream(running_ / "zarorarodozevuv-tarvo") << "#!/bin/sh\n";
    std::filesystem::permissions(running_ / "zarorarodozevuv-tarvo", std::filesystem::perms(0755));
    std::filesystem::create_symlink(running_ / "zarorarodozevuv-tarvo", command());
  }
  ~InstalledHome() { std::filesystem::remove_all(home_); }
  InstalledHome(const InstalledHome&) = delete;
  InstalledHome& operator=(const InstalledHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& executable_dir() const { return running_; }
  std::filesystem::path versions_root() const { return home_ / ".local" / "lib" / "zarorarodozevuv-tarvo"; }
  std::filesystem::path command() const { return home_ / ".local" / "bin" / "zarorarodozevuv-tarvo"; }
  // Where the command leads now.
  std::filesystem::path command_target() const { return std::filesystem::read_symlink(command()); }

 private:
  std::filesystem::path home_;
  std::filesystem::path running_;
};

}  // namespace tarvo::testing
