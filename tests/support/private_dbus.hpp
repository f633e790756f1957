#pragma once
// D-Bus for tests without the machine's buses: a dbus-daemon of the test's own, listening in a
// temporary folder, and python3-dbusmock services on it. Nothing here reaches the real system or
// session bus.
#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/app_error.hpp"

namespace tarvo::testing {

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

class PrivateBus {
 public:
  // Starts the daemon and connects the test to it; the failure text says what is missing.
  static TextResult<std::unique_ptr<PrivateBus>> start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // The test's own connection.
  GDBusConnection* connection() const { return connection_; }

  // A method call through the test's connection; `arguments` (floating) is consumed.
  TextResult<VariantPtr> call(const std::string& destination, const std::string& path, const std::string& interface,
                              const std::string& method, GVariant* arguments) const;
  // Emits a signal from the test's own connection (no well-known name), to everyone listening
  // for it and to every other connection directly, and waits until the bus has it.
  void emit_from_stranger(const std::string& path, const std::string& interface, const std::string& member,
                          GVariant* arguments) const;

 private:
  PrivateBus() = default;

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int address_pipe_ = -1;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
};

// One `python3 -m dbusmock` service on a private bus.
class DbusMock {
 public:
  // Starts /usr/bin/python3 -m dbusmock with `arguments`, with `bus` as its system and its session
  // bus, and waits until it owns `name`.
  static TextResult<std::unique_ptr<DbusMock>> start(const PrivateBus& bus, const std::string& name,
                                                     const std::vector<std::string>& arguments);
  ~DbusMock();
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  // A method of the mock's control interface (org.freedesktop.DBus.Mock) on `path`.
  TextResult<VariantPtr> control(const std::string& path, const std::string& method, GVariant* arguments) const;
  // Emits a signal of the object's main interface with one argument from the mock.
  TextResult<void> emit(const std::string& path, const std::string& member, GVariant* argument) const;

 private:
  DbusMock(const PrivateBus& bus, std::string name, pid_t pid) : bus_(bus), name_(std::move(name)), pid_(pid) {}

  const PrivateBus& bus_;
  std::string name_;
  pid_t pid_;
};

}  // namespace tarvo::testing
