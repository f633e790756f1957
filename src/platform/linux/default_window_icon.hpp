#pragma once
// The icon of every window of the program (none has one of its own), compiled in.
#include <span>

namespace tarvo::platform {

inline constexpr int kDefaultWindowIconSize = 48;

// 48 x 48 pixels, 8-bit RGBA, rows from top to bottom.
std::span<const unsigned char> default_window_icon_rgba();

}  // namespace tarvo::platform
