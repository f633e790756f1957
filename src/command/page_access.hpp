#pragma once
// Which page may call which command. The program's own pages in the windows "main" and
// "about-dialog" may call the program's commands and the granted commands of the shell
// ("plugin:<family>|<command>"); every other page, window or shell command is refused.
#include <string_view>

#include "util/app_error.hpp"

namespace tarvo {

struct PageCaller {
  std::string_view window_label;
  // The calling page is a top-level page of the program's own origin (app://localhost/).
  bool own_page = false;
};

// The windows whose pages may call commands at all: "main" and "about-dialog".
bool is_command_window(std::string_view window_label);

// Nothing, or the refusal text the page receives: "Command <name> not allowed by ACL".
TextResult<void> check_page_command_access(const PageCaller& caller, std::string_view command);

}  // namespace tarvo
