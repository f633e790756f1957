#pragma once
#include "platform/tray_indicator.hpp"

namespace tarvo::app {

// The tray images compiled into the program, in the order of TrayImage.
platform::TrayImageSet tray_images();

}  // namespace tarvo::app
