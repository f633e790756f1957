#pragma once
// The tray's vocabulary of statuses (an image and a tooltip key each) and the downloading
// animation, which cycles four frames while a run stores images.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "adapters/shell_port.hpp"
#include "util/clock.hpp"

namespace tarvo::app {

enum class TrayStatus : std::uint8_t { Normal, SignedOut, Maintenance, Offline, DiskFull, DownloadError };

struct TrayLook {
  TrayImage image;
  std::string_view tooltip_key;  // translated at every change, never cached
};

TrayLook tray_look(TrayStatus status);

inline constexpr std::string_view kDownloadingTooltipKey = "TOOL_TIP_STATUS_DOWNLOADING";

// Frames 2, 3 and 4 select their image; every other value, 1 included, selects frame 1.
TrayImage downloading_frame_image(std::uint8_t frame);

inline constexpr std::chrono::milliseconds kAnimationFrameInterval{800};

// The downloading animation: shows frame 1 at once, then a thread shows frame 2 at once and one
// frame more every 800 ms (3, 4, 1, 2, ...). Destroying it stops the thread and waits for it; the
// tray keeps the last frame until its owner sets the final status.
class TrayAnimation {
 public:
  using ShowFrame = std::function<void(std::uint8_t frame)>;

  TrayAnimation(ShowFrame show_frame, std::shared_ptr<Sleeper> sleeper);
  ~TrayAnimation();
  TrayAnimation(const TrayAnimation&) = delete;
  TrayAnimation& operator=(const TrayAnimation&) = delete;

 private:
  void loop();

  ShowFrame show_frame_;
  std::shared_ptr<Sleeper> sleeper_;
  StopToken stop_;
  std::thread thread_;
};

}  // namespace tarvo::app
