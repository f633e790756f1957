#pragma once
// Toasts: short notices in the desktop's notification area.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/app_host.hpp"
#include "util/app_error.hpp"

namespace tarvo::platform {

struct Toast {
  std::string title;  // plain text
  std::string body;   // plain text; shown literally
  std::filesystem::path icon;  // the program's icon file; empty or missing: none
  // Called on the UI thread when the user clicks the toast; empty: the toast is not clickable.
  std::function<void()> on_click;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the toast from any thread: returns at once and shows it on the UI thread. An error text
  // when the UI loop has ended; a toast the desktop refuses is dropped with a debug record.
  [[nodiscard]] virtual TextResult<void> show_toast(Toast toast) = 0;
};

// Toasts under `application_name`, shown through the UI loop of `host`, marked as the program's of
// the desktop entry `desktop_entry` (its file name without ".desktop").
std::shared_ptr<Notifier> make_notifier(std::shared_ptr<AppHost> host, const std::string& application_name,
                                        const std::string& desktop_entry);

}  // namespace tarvo::platform
