/*
 * Formats an image file as exFAT and mounts it through a loop device and the FUSE driver, in a
 * mount namespace that the rest of the machine does not see. Construction runs the whole chain:
 * check the machine, size the image, format it, attach the loop device, start the driver, then
 * poll until the mount shows. A failure at any step ends up in `error_` instead of being thrown.
 * `mounted_` and `driver_` record how far the chain got, and the destructor undoes just that much.
 */
#include "integration/mounted_volume.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/child_process.hpp"
#include "util/unique_fd.hpp"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
std::string failure_of(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// A program of a Debian package that may live in a folder that PATH leaves out for a user.
std::optional<std::string> find_program(std::string_view name) {
  if (auto found = find_on_path(name)) return found;
  for (const char* folder : {"/usr/sbin", "/sbin"}) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Runs a program to its end with its output dropped.
TextResult<void> run_quietly(const std::vector<std::string>& args, int null_fd) {
  auto pid = spawn_process_group(args, {.extra_environment = {}, .stdout_fd = null_fd, .stderr_fd = null_fd});
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  ::waitpid(*pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, not the exit code: a program that exits with 1 is reported as
    // status 256.
    return std::unexpected(fmt::format("{} failed (status {})", args.front(), status));
  }
  return {};
}

// A free loop device over `image`, which the kernel lets go once nothing holds it any more;
// `device` is its path.
TextResult<UniqueFd> attach_loop_device(const fs::path& image, std::string& device) {
  const UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!backing.valid()) return std::unexpected(failure_of(image.string()));
  const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.valid()) return std::unexpected(failure_of("/dev/loop-control"));
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The ioctl only names a free device and does not reserve it: for 7, another process may
    // configure /dev/loop7 before this one does. Hence the EBUSY retry, limited to 20 attempts.
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) return std::unexpected(failure_of("LOOP_CTL_GET_FREE"));
    device = fmt::format("/dev/loop{}", number);
    UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop.valid()) return std::unexpected(failure_of(device));
    loop_config config{};
    config.fd = static_cast<__u32>(backing.get());
    // Autoclear detaches the device at its last close, so the returned descriptor must stay open
    // until the driver has opened the device itself. `backing` may close on return, as the kernel
    // keeps its own reference to the image.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) return loop;
    if (errno != EBUSY) return std::unexpected(failure_of("LOOP_CONFIGURE"));
    // Another test took that device meanwhile: ask again.
  }
  return std::unexpected(std::string("no free loop device"));
}

// A plain folder reports the file system it lies on, so the answer turns true once the driver has
// mounted over it.
bool is_fuse_mount(const fs::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == FUSE_SUPER_MAGIC;
}

}  // namespace

TextResult<void> make_mounts_private() {
  // Runs once per process; later calls get the first result, even a failure. The new namespace
  // holds for the calling thread and for threads and processes it starts afterwards.
  static const TextResult<void> made = []() -> TextResult<void> {
    if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(failure_of("unshare"));
    // A new namespace inherits shared propagation, so without this step mounts made here could
    // still spread to the original one.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::unexpected(failure_of("private mounts"));
    }
    return {};
  }();
  return made;
}

ExfatVolume::ExfatVolume(fs::path image, fs::path at, std::uint64_t bytes)
    : image_(std::move(image)), at_(std::move(at)) {
  if (auto mounted = mount(bytes); !mounted) error_ = mounted.error();
}

ExfatVolume::~ExfatVolume() {
  // A plain unmount fails while something still uses the volume; the lazy one then detaches it
  // from the tree at once.
  if (mounted_ && ::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
  if (driver_ > 0) stop_process_group(driver_);  // it ends by itself once unmounted
}

std::optional<std::string> ExfatVolume::why_this_machine_cannot() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return failure_of("/dev/fuse");
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return failure_of("/dev/loop-control");
  // Not a mere query: when the device checks pass, this moves the caller into its own mount
  // namespace.
  if (auto isolated = make_mounts_private(); !isolated) return isolated.error();
  return std::nullopt;
}

TextResult<void> ExfatVolume::mount(std::uint64_t bytes) {
  if (auto cannot = why_this_machine_cannot()) return std::unexpected(*cannot);
  const auto mkfs = find_program("mkfs.exfat");
  const auto driver = find_program("mount.exfat-fuse");
  if (!mkfs || !driver) {
    return std::unexpected(std::string("mkfs.exfat or mount.exfat-fuse is missing (Debian: exfatprogs, exfat-fuse)"));
  }
  {
    const UniqueFd file(::open(image_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // Extends the empty file to its full size without writing data, so the image starts out
    // sparse.
    if (!file.valid() || ::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) {
      return std::unexpected(failure_of(image_.string()));
    }
  }
  const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (auto made = run_quietly({*mkfs, image_.string()}, null.get()); !made) return made;
  std::string device;
  // Held until this function returns, by which time a successful mount has the driver holding the
  // device.
  auto loop = attach_loop_device(image_, device);
  if (!loop) return std::unexpected(loop.error());
  // In the foreground (-d, whose trace goes nowhere), so that the driver is a child of this
  // process and dies with it.
  auto started = spawn_process_group({*driver, "-d", device, at_.string()},
                                     {.extra_environment = {}, .stdout_fd = null.get(), .stderr_fd = null.get()});
  if (!started) return std::unexpected(started.error());
  driver_ = *started;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!is_fuse_mount(at_)) {
    if (::waitpid(driver_, nullptr, WNOHANG) == driver_) {
      // The child has been reaped and its number may be reused, so the destructor must not signal
      // it.
      driver_ = -1;
      return std::unexpected(std::string("mount.exfat-fuse ended without mounting"));
    }
    // `driver_` stays set here, so the destructor still stops the driver.
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("the mount never appeared"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // an outside process: no clock to move
  }
  mounted_ = true;
  return {};
}

}  // namespace tarvo::testing
