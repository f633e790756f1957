/*
 * Runs a dbus-daemon and python3-dbusmock services as child process groups and talks to them over
 * one GDBus connection. PrivateBus::start creates a folder with a configuration, launches the
 * daemon, reads its address from a pipe and connects; the object exists before these steps, so an
 * early return lets its destructor undo what was done. DbusMock::start hands that address to its
 * child and asks the bus, through PrivateBus::call, until the name has an owner. A DbusMock keeps
 * a reference to its bus, so the bus has to outlive every call on the mock.
 */
#include "support/private_dbus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

// Applies separately to the wait for the daemon's address and to the wait for a mock's name. Both
// failure texts spell out 30 s, so they have to change with it.
constexpr auto kStartDeadline = 30s;
// In milliseconds. One slow call inside the loop of DbusMock::start can overrun that loop's
// deadline by up to this long.
constexpr int kCallTimeoutMs = 10000;
// Debian's python3-dbusmock installs for the system's python3, not for one that PATH may prefer.
constexpr const char* kMockPython = "/usr/bin/python3";

// Everyone may own and call anything; no service is activated on demand.
std::string bus_config(const std::filesystem::path& folder) {
  // With unix:dir= the daemon picks the socket's name inside the folder itself, so the address is
  // known only once the daemon has printed it.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
         folder.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Frees the error after copying its text, so the caller's pointer must not be used afterwards. A
// null error gives "unknown failure".
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown failure";
  g_clear_error(&error);
  return text;
}

// The first line the daemon prints, within the deadline.
TextResult<std::string> read_address(int fd) {
  // A read may return only part of the line, so the pieces are collected until a newline is among
  // them.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Tested before poll, because a negative timeout would make poll wait forever. The cast
    // truncates, so less than 1 ms left counts as expired.
    if (left <= 0ms) return std::unexpected("dbus-daemon printed no address within 30 s");
    pollfd ready{fd, POLLIN, 0};
    // A timeout (0) and an interrupted poll (-1) both go back to the deadline check, which alone
    // decides when to give up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const auto got = ::read(fd, buffer, sizeof buffer);
    // Zero means that no process holds the write end any more; this works only because start()
    // closes its own copy before reading.
    if (got <= 0) return std::unexpected("dbus-daemon ended before it printed its address");
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

TextResult<std::unique_ptr<PrivateBus>> PrivateBus::start() {
  const auto daemon = find_on_path("dbus-daemon");
  if (!daemon) return std::unexpected("dbus-daemon is not on PATH (Debian package dbus-daemon)");
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  std::string folder = (std::filesystem::temp_directory_path() / "tarvo-dbus-XXXXXX").string();
  // mkdtemp fills in the X's inside the string itself. folder_ is set only after it succeeds, so
  // the destructor never removes a folder that was not created here.
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected("cannot create a folder for the bus");
  bus->folder_ = folder;
  const auto config = bus->folder_ / "bus.conf";
  std::ofstream(config) << bus_config(bus->folder_);

  int pipe_ends[2];
  // Close-on-exec keeps these descriptors out of programs started later; an inherited write end
  // would hide the daemon's exit from read_address.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected("pipe() failed");
  // The read end stays open as long as the bus does, so later output of the daemon does not hit a
  // closed pipe.
  bus->address_pipe_ = pipe_ends[0];
  const auto pid =
      spawn_process_group({*daemon, "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address"},
                          {.extra_environment = {}, .stdout_fd = pipe_ends[1]});
  ::close(pipe_ends[1]);
  if (!pid) return std::unexpected(pid.error());
  bus->pid_ = *pid;
  auto address = read_address(bus->address_pipe_);
  if (!address) return std::unexpected(address.error());
  bus->address_ = *address;

  GError* error = nullptr;
  // The message-bus flag makes GDBus say Hello to the daemon and receive the unique name that
  // emit_from_stranger compares against.
  bus->connection_ = g_dbus_connection_new_for_address_sync(
      bus->address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus->connection_ == nullptr) return std::unexpected("cannot connect to the private bus: " + take_message(error));
  return bus;
}

PrivateBus::~PrivateBus() {
  // Each member is tested because start() may have stopped at any step. The connection closes
  // before its daemon is stopped, and the folder goes last because the daemon's socket lies in it.
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (pid_ > 0) stop_process_group(pid_);
  if (address_pipe_ >= 0) ::close(address_pipe_);
  // The overload with an error code is used so that a failed removal does not throw out of the
  // destructor.
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

TextResult<VariantPtr> PrivateBus::call(const std::string& destination, const std::string& path,
                                        const std::string& interface, const std::string& method,
                                        GVariant* arguments) const {
  GError* error = nullptr;
  // The null reply type accepts a reply of any signature. It arrives as a tuple, so callers unpack
  // even a single value with parentheses, as in "(b)".
  VariantPtr reply(g_dbus_connection_call_sync(connection_, destination.c_str(), path.c_str(), interface.c_str(),
                                               method.c_str(), arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                               kCallTimeoutMs, nullptr, &error));
  if (!reply) return std::unexpected(method + " failed: " + take_message(error));
  return reply;
}

void PrivateBus::emit_from_stranger(const std::string& path, const std::string& interface, const std::string& member,
                                    GVariant* arguments) const {
  // Emitting consumes a floating variant, so the first pass of the loop below would use it up.
  // Sinking it gives this function a reference that lasts for all passes and is dropped at the
  // end.
  g_variant_ref_sink(arguments);
  std::vector<std::string> destinations = {""};  // the broadcast
  // If the names cannot be listed, the broadcast alone is sent.
  if (const auto names =
          call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr)) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names->get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      // ListNames returns unique and well-known names alike; taking only those with a colon
      // reaches each connection once. With ":1.0" as the test's own name, {":1.0", "org.example",
      // ":1.1"} leaves ":1.1".
      if (name[0] == ':' && std::string(name) != g_dbus_connection_get_unique_name(connection_)) {
        destinations.emplace_back(name);
      }
    }
    g_variant_iter_free(iter);
  }
  for (const auto& destination : destinations) {
    g_dbus_connection_emit_signal(connection_, destination.empty() ? nullptr : destination.c_str(), path.c_str(),
                                  interface.c_str(), member.c_str(), arguments, nullptr);
  }
  // Emitting only queues the messages; the flush blocks until they are written out.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_variant_unref(arguments);
}

TextResult<std::unique_ptr<DbusMock>> DbusMock::start(const PrivateBus& bus, const std::string& name,
                                                      const std::vector<std::string>& arguments) {
  if (::access(kMockPython, X_OK) != 0) return std::unexpected(std::string(kMockPython) + " is missing");
  std::vector<std::string> command = {kMockPython, "-m", "dbusmock"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto pid = spawn_process_group(command, {.extra_environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(),
                                                                       "DBUS_SESSION_BUS_ADDRESS=" + bus.address()},
                                                 .stdout_fd = -1});
  if (!pid) return std::unexpected(pid.error());
  // From here the mock owns the child, so every failure return below also stops it.
  std::unique_ptr<DbusMock> mock(new DbusMock(bus, name, *pid));

  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns at once while the child runs. Once it has exited, this call reaps it and its
    // number may be reused, so pid_ is reset to keep the destructor from signalling an unrelated
    // group.
    if (::waitpid(*pid, &status, WNOHANG) == *pid) {
      mock->pid_ = -1;
      return std::unexpected("python3 -m dbusmock ended before it served " + name +
                             "; the tests need python3-dbusmock for " + kMockPython + " (its message is above)");
    }
    const auto owned = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                g_variant_new("(s)", name.c_str()));
    // Has to be a gboolean, since "b" writes a value of that size. A failed call leaves it FALSE
    // and counts as not owned yet.
    gboolean has_owner = FALSE;
    if (owned) g_variant_get(owned->get(), "(b)", &has_owner);
    if (has_owner) return mock;
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected("python3 -m dbusmock did not serve " + name + " within 30 s");
}

DbusMock::~DbusMock() {
  if (pid_ > 0) stop_process_group(pid_);
}

TextResult<VariantPtr> DbusMock::control(const std::string& path, const std::string& method,
                                         GVariant* arguments) const {
  return bus_.call(name_, path, "org.freedesktop.DBus.Mock", method, arguments);
}

TextResult<void> DbusMock::emit(const std::string& path, const std::string& member, GVariant* argument) const {
  // The signature is copied before the argument is wrapped. For the string 'x' the mock receives
  // signature "s" and the array [<'x'>].
  const std::string signature = g_variant_get_type_string(argument);
  GVariant* boxed = g_variant_new_variant(argument);
  GVariant* arguments = g_variant_new_array(G_VARIANT_TYPE_VARIANT, &boxed, 1);
  const auto emitted =
      control(path, "EmitSignal", g_variant_new("(sss@av)", "", member.c_str(), signature.c_str(), arguments));
  if (!emitted) return std::unexpected(emitted.error());
  return {};
}

}  // namespace tarvo::testing
