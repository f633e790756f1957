/*
 * Maps statuses and animation steps to tray images, ends the frame thread of an animation, and
 * carries out a monitor start that had to wait for the tray. The animation handle and the pending
 * flag each give up their content once, so repeated calls do nothing.
 */
#include "adapters/shell_port.hpp"

#include "util/log.hpp"

namespace tarvo {

TrayStatusLook tray_status_look(TrayStatus status) {
  switch (status) {
    case TrayStatus::Normal:
      return {TrayImage::Normal, "TOOL_TIP_STATUS_NORMAL"};
    case TrayStatus::SignedOut:
      return {TrayImage::Unlinked, "TOOL_TIP_STATUS_UNLINK"};
    case TrayStatus::Downloading:
      return {TrayImage::Downloading1, "TOOL_TIP_STATUS_DOWNLOADING"};
    case TrayStatus::Maintenance:
      return {TrayImage::Alert, "TOOL_TIP_STATUS_MAINTENANCE"};
    case TrayStatus::Offline:
      return {TrayImage::Alert, "TOOL_TIP_STATUS_OFFLINE"};
    case TrayStatus::DiskFull:
      return {TrayImage::Alert, "TOOL_TIP_STATUS_DISK_FULL"};
    case TrayStatus::DownloadError:
      return {TrayImage::Alert, "TOOL_TIP_STATUS_ERR_DOWNLOAD"};
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return {TrayImage::Alert, "TOOL_TIP_STATUS_ERR_DOWNLOAD"};
}

TrayImage downloading_frame(std::uint8_t frame) {
  switch (frame) {
    case 2:
      return TrayImage::Downloading2;
    case 3:
      return TrayImage::Downloading3;
    case 4:
      return TrayImage::Downloading4;
    default:
      return TrayImage::Downloading1;
  }
}

TrayAnimation& TrayAnimation::operator=(TrayAnimation&& other) noexcept {
  if (this != &other) {
    // The old thread must be joined first: assigning to a std::thread that is still joinable
    // terminates the program.
    stop();
    thread_ = std::move(other.thread_);
    stop_flag_ = std::move(other.stop_flag_);
  }
  return *this;
}

void TrayAnimation::stop() {
  // Signalled before the join, which would otherwise wait for a thread nobody told to end.
  if (stop_flag_) stop_flag_->request_stop();
  stop_flag_.reset();
  // A frame thread never stops itself, so joining from it cannot happen.
  if (thread_.joinable()) thread_.join();
}

void kick_monitoring_after_tray_init(AppStateFlags& flags, DownloadControl& download) {
  // Tested before the exchange below, so a call that comes too early leaves the request pending.
  if (!flags.tray_initialized.load()) return;
  if (!flags.monitor_start_pending.exchange(false)) return;
  download.clear_stop_requested();
  download.start_periodic_monitoring(kMonitoringInterval);
  // The kick follows the start because it needs a running monitor; if it fails, the request is
  // already used up and only the log tells.
  if (auto kicked = download.kick_periodic_monitoring(); !kicked) {
    log::get("shell")->warn("kick_periodic_monitoring failed after tray initialization: {}", kicked.error());
  }
}

}  // namespace tarvo
