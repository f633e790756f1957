#pragma once
// What every command handler reaches: the shared state, the desktop facilities, the shell port and
// the product name. Cheap to copy; a handler that goes on in the background takes a copy.
#include <memory>
#include <string>

#include "adapters/shell_port.hpp"
#include "command/app_state.hpp"
#include "command/shell_services.hpp"

namespace tarvo::command {

struct CommandContext {
  std::shared_ptr<AppState> state;
  ShellServices services;
  std::shared_ptr<ShellPort> shell;
  std::string product_name;
};

}  // namespace tarvo::command
