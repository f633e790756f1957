#include "adapters/shell_port.hpp"

#include "util/log.hpp"

namespace tarvo {

void kick_monitoring_after_tray_init(AppStateFlags& flags, DownloadControl& download) {
  if (!flags.tray_initialized.load()) return;
  if (!flags.monitor_start_pending.exchange(false)) return;
  download.clear_stop_requested();
  download.start_periodic_monitoring(kMonitoringInterval);
  if (auto kicked = download.kick_periodic_monitoring(); !kicked) {
    log::get("shell")->warn("kick_periodic_monitoring failed after tray initialization: {}", kicked.error());
  }
}

}  // namespace tarvo
