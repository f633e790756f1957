#include "platform/browser_opener.hpp"

#include <gio/gio.h>

#include "platform/linux/glib_ptr.hpp"

namespace tarvo::platform {
namespace {

bool is_web_address(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

class GioBrowserOpener final : public BrowserOpener {
 public:
  [[nodiscard]] TextResult<void> open_url(const std::string& url) override {
    // Anything else (file:, a custom scheme) would let the address choose which program runs.
    if (!is_web_address(url)) return std::unexpected("refusing to open a non-web address");
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    return std::unexpected("failed to open the browser: " + take_error_text(error));
  }
};

}  // namespace

std::shared_ptr<BrowserOpener> system_browser_opener() { return std::make_shared<GioBrowserOpener>(); }

}  // namespace tarvo::platform
