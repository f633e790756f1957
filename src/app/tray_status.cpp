/*
 * Gives each tray status its image and tooltip key, and runs the downloading animation. The
 * constructor shows frame 1 on the caller's thread, then starts the thread in which loop shows the
 * later frames. The destructor must request the stop before it joins, or the join would wait for a
 * loop that goes on.
 */
#include "app/tray_status.hpp"

namespace tarvo::app {

// Maintenance, Offline, DiskFull and DownloadError share the Alert image and differ only in their
// tooltip. A value outside the enumeration looks like DownloadError.
TrayLook tray_look(TrayStatus status) {
  switch (status) {
    case TrayStatus::Normal: return {TrayImage::Normal, "TOOL_TIP_STATUS_NORMAL"};
    case TrayStatus::SignedOut: return {TrayImage::Unlinked, "TOOL_TIP_STATUS_UNLINK"};
    case TrayStatus::Maintenance: return {TrayImage::Alert, "TOOL_TIP_STATUS_MAINTENANCE"};
    case TrayStatus::Offline: return {TrayImage::Alert, "TOOL_TIP_STATUS_OFFLINE"};
    case TrayStatus::DiskFull: return {TrayImage::Alert, "TOOL_TIP_STATUS_DISK_FULL"};
    case TrayStatus::DownloadError: return {TrayImage::Alert, "TOOL_TIP_STATUS_ERR_DOWNLOAD"};
  }
  return {TrayImage::Alert, "TOOL_TIP_STATUS_ERR_DOWNLOAD"};
}

TrayImage downloading_frame_image(std::uint8_t frame) {
  switch (frame) {
    case 2: return TrayImage::Downloading2;
    case 3: return TrayImage::Downloading3;
    case 4: return TrayImage::Downloading4;
    default: return TrayImage::Downloading1;
  }
}

TrayAnimation::TrayAnimation(ShowFrame show_frame, std::shared_ptr<Sleeper> sleeper)
    : show_frame_(std::move(show_frame)), sleeper_(std::move(sleeper)) {
  // Called before the thread exists, so two threads never run show_frame_ at the same time.
  show_frame_(1);
  thread_ = std::thread([this] { loop(); });
}

TrayAnimation::~TrayAnimation() {
  stop_.request_stop();
  thread_.join();
}

void TrayAnimation::loop() {
  // The counter wraps at 256, which keeps the four-frame cycle.
  std::uint8_t counter = 1;
  while (!stop_.stop_requested()) {
    // Counters 1, 2, 3, 4 give frames 2, 3, 4, 1, which follows on from the constructor's frame 1.
    show_frame_(static_cast<std::uint8_t>(counter % 4 + 1));
    // The stop cuts the wait short, so stopping never waits a whole frame.
    if (!sleeper_->sleep_for(kAnimationFrameInterval, &stop_)) break;
    ++counter;
  }
}

}  // namespace tarvo::app
