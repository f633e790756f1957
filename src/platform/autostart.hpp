#pragma once
// Starting the program when the user signs in to the desktop.
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "util/app_error.hpp"

namespace tarvo::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  [[nodiscard]] virtual TextResult<bool> is_enabled() const = 0;
  [[nodiscard]] virtual TextResult<void> enable() = 0;
  [[nodiscard]] virtual TextResult<void> disable() = 0;
};

struct AutostartEntry {
  std::string id;    // the program's identifier; names the entry
  std::string name;  // the product name the desktop shows
  std::vector<std::string> command;  // the program path and its arguments
};

// Linux: the XDG autostart entry <config home>/autostart/<id>.desktop; disabling removes it.
std::shared_ptr<Autostart> make_autostart(AutostartEntry entry, EnvLookup env = process_environment);

}  // namespace tarvo::platform
