#pragma once
// The program's icon in the notification area: its image, its tooltip and its menu.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_host.hpp"
#include "util/app_error.hpp"

namespace tarvo::platform {

// The seven tray images compiled into the program.
enum class TrayImage : std::uint8_t {
  Normal,    // signed in and idle
  Unlinked,  // not signed in
  Alert,     // maintenance, offline, disk full and any other download error
  Downloading1,
  Downloading2,
  Downloading3,
  Downloading4,
};
inline constexpr std::size_t kTrayImageCount = 7;

// The 32 x 32 images as PNG files, in the order of TrayImage.
using TrayImageSet = std::array<std::string, kTrayImageCount>;

// One row of the tray menu.
struct TrayMenuRow {
  enum class Kind : std::uint8_t { Item, CheckItem, Separator };
  Kind kind = Kind::Item;
  std::string id;  // what an activation reports; empty for a separator
  std::string label;
  bool enabled = true;
  bool checked = false;  // the check mark of a CheckItem

  static TrayMenuRow separator() {
    TrayMenuRow row;
    row.kind = Kind::Separator;
    return row;
  }
  bool operator==(const TrayMenuRow&) const = default;
};

struct TrayHandlers {
  // A menu row was chosen; gets the row's id.
  std::function<void(const std::string& row_id)> on_menu_row;
  // The icon's own action: a double-click on Windows, the middle click (secondary activation) on
  // Linux, whose indicators know no double-click.
  std::function<void()> on_double_click;
};

class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;
  // Each may be called from any thread: it returns at once and the change is made on the UI
  // thread, in the order of the calls. An error text when the UI loop has ended.
  [[nodiscard]] virtual TextResult<void> set_image(TrayImage image) = 0;
  // Linux indicators have no tooltip: the text becomes the indicator's title.
  [[nodiscard]] virtual TextResult<void> set_tooltip(const std::string& text) = 0;
  [[nodiscard]] virtual TextResult<void> set_menu(std::vector<TrayMenuRow> rows) = 0;
};

struct TrayIndicatorSettings {
  std::string id;  // the program's identifier
  TrayImageSet images;
  TrayImage initial_image = TrayImage::Normal;
  std::vector<TrayMenuRow> menu;
  TrayHandlers handlers;  // called on the UI thread
};

// Builds and shows the icon; call on the UI thread of `host`. Fails with a text when the images
// cannot be stored or the icon cannot be made.
[[nodiscard]] TextResult<std::shared_ptr<TrayIndicator>> make_tray_indicator(std::shared_ptr<AppHost> host,
                                                                             TrayIndicatorSettings settings);

}  // namespace tarvo::platform
