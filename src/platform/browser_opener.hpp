#pragma once
// Opens a web address in the user's default browser.
#include <memory>
#include <string>

#include "util/app_error.hpp"

namespace tarvo::platform {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Hands the address to the desktop's default handler; an error text when it cannot be started.
  // Only http and https addresses are opened.
  [[nodiscard]] virtual TextResult<void> open_url(const std::string& url) = 0;
};

// The desktop's opener: the address goes to the handler as one argument, never through a shell.
std::shared_ptr<BrowserOpener> system_browser_opener();

}  // namespace tarvo::platform
