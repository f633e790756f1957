#pragma once
// What the sign-in needs of the download engine: its cached user id and storage location, its stop
// flag, and the start, stop and kick of the periodic monitor. The download use case implements it.
#include <chrono>
#include <string>

#include "util/app_error.hpp"

namespace tarvo {

// Every start of the periodic monitor passes this interval.
inline constexpr std::chrono::seconds kMonitoringInterval{1800};

class DownloadControl {
 public:
  virtual ~DownloadControl() = default;

  // Replaces the cached user id.
  virtual void set_user_id(std::string user_id) = 0;
  // Forgets the cached user id and storage location.
  virtual void reset_cached_values() = 0;
  // Clears the flag that asks a run in progress and the monitor thread to stop (a run that a stop
  // reached stays stopped); every caller clears it before it starts the monitor.
  virtual void clear_stop_requested() = 0;
  // Starts the monitor thread unless one is already running. It starts an unattended run when the
  // interval passes or a kick arrives.
  virtual void start_periodic_monitoring(std::chrono::seconds interval) = 0;
  // Sends the stop signal, sets the stop flag, stops the run in progress for good and waits for the
  // monitor thread to end.
  virtual void stop_periodic_monitoring() = 0;
  // Asks the running monitor for a run at once; "periodic monitoring is not started" when none runs.
  [[nodiscard]] virtual TextResult<void> kick_periodic_monitoring() = 0;
};

}  // namespace tarvo
