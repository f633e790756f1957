#pragma once
// Tells the program when new photographs may be waiting after a pause: the computer resumed from
// sleep, or the user unlocked the session.
#include <functional>
#include <memory>

namespace tarvo::platform {

enum class SystemEvent { Resumed, Unlocked };

class SystemEventWatcher {
 public:
  using Listener = std::function<void(SystemEvent)>;

  // Stops the watcher.
  virtual ~SystemEventWatcher() = default;
  // Starts watching on a thread of its own and returns once it listens; a second start does
  // nothing. `listener` runs on that thread for every event and must return quickly. A source that
  // cannot be watched is logged and left out; the others still report.
  virtual void start(Listener listener) = 0;
  // Ends the watcher's thread; no listener call runs after it returns.
  virtual void stop() = 0;
};

// The watcher of this desktop session.
std::unique_ptr<SystemEventWatcher> system_event_watcher();

}  // namespace tarvo::platform
