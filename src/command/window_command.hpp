#pragma once
// The page commands that act on the windows: events between the pages, listing, showing,
// focusing and closing windows, the about window and the page's message dialog. They run on the UI
// thread, where the window manager lives.
#include <functional>
#include <string>
#include <vector>

#include "command/command_context.hpp"
#include "command/page_message.hpp"
#include "util/app_error.hpp"

namespace tarvo::command {

// The calling page listens to {event}.
[[nodiscard]] TextResult<void> listen_to_event(const CommandContext& context, const PageCall& call);
// Hands {event, payload} to every listening page.
[[nodiscard]] TextResult<void> emit_event(const CommandContext& context, const PageCall& call);

std::vector<std::string> window_labels(const CommandContext& context);
// The window named by {label}, or the caller's own.
[[nodiscard]] TextResult<void> show_window(const CommandContext& context, const PageCall& call);
[[nodiscard]] TextResult<void> focus_window(const CommandContext& context, const PageCall& call);
// A close request, decided by the program's close rule.
[[nodiscard]] TextResult<void> close_window(const CommandContext& context, const PageCall& call);

// The window that {label, options} describe: only the about window, only with a page of the
// program, and with sizes that are whole numbers within reason.
[[nodiscard]] TextResult<platform::WindowSpec> about_window_spec(const nlohmann::json& args);
[[nodiscard]] TextResult<void> create_about_window(const CommandContext& context, const PageCall& call);

// Shows {message, kind, title} over the caller's window; `closed` runs once the user has closed it.
[[nodiscard]] TextResult<void> show_page_dialog(const CommandContext& context, const PageCall& call,
                                                std::function<void()> closed);

}  // namespace tarvo::command
