#pragma once
// File systems that drills mount below their own folders: they need the right to mount, and a
// mount namespace of the test process's own, so that a mount a test makes dies with it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/app_error.hpp"

namespace tarvo::testing {

// Moves this thread (and every thread and process it starts later) into a mount namespace of its
// own whose mounts do not reach the machine's. Done once per process; says why when it cannot be.
TextResult<void> make_mounts_private();

// An exFAT image of `bytes` made with mkfs.exfat and mounted at `at` (an empty folder) through
// FUSE (exfat-fuse, over a loop device that goes when the mount goes). The FUSE driver dies with
// the test process. Unmounted when the object goes.
class ExfatVolume {
 public:
  ExfatVolume(std::filesystem::path image, std::filesystem::path at, std::uint64_t bytes);
  ~ExfatVolume();
  ExfatVolume(const ExfatVolume&) = delete;
  ExfatVolume& operator=(const ExfatVolume&) = delete;

  // Why this machine cannot mount one here (no FUSE device, no loop devices, no right to mount),
  // as opposed to a fault of the test's own; nothing when it can.
  static std::optional<std::string> why_this_machine_cannot();
  // Why it could not be mounted: nothing when it is.
  const std::optional<std::string>& error() const { return error_; }

 private:
  TextResult<void> mount(std::uint64_t bytes);

  std::filesystem::path image_;
  std::filesystem::path at_;
  pid_t driver_ = -1;
  bool mounted_ = false;
  std::optional<std::string> error_;
};

}  // namespace tarvo::testing
