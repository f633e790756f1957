#pragma once
// Resume and unlock events from D-Bus. Resume: logind's PrepareForSleep(false) on the system bus.
// Unlock: this login session's LockedHint going from true to false (logind), or ActiveChanged(false)
// of the screen saver (org.freedesktop.ScreenSaver or org.gnome.ScreenSaver) on the session bus once
// a lock was seen (ActiveChanged(true) or a true LockedHint) since the last unlock. Only signals from
// the owners of those names count.
#include <memory>
#include <string>

#include "platform/environment.hpp"
#include "platform/system_events.hpp"

namespace tarvo::platform {

struct DbusSystemEventSources {
  std::string system_bus_address;   // empty: the machine's system bus
  std::string session_bus_address;  // empty: this session's bus
  // XDG_SESSION_ID names the login session; without it, logind is asked for this process's.
  EnvLookup env = process_environment;
};

std::unique_ptr<SystemEventWatcher> dbus_system_event_watcher(DbusSystemEventSources sources);

}  // namespace tarvo::platform
