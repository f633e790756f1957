#pragma once
// The one table of the pages' commands, each name with its handler, all open to the program pages
// of the command windows. A page's message is read, checked against the table and run here; the
// window manager only hands the raw message over and carries the answer back.
#include <cstddef>
#include <span>
#include <string_view>

#include "command/command_context.hpp"
#include "command/page_message.hpp"
#include "platform/window_manager.hpp"

namespace tarvo::command {

// The names of the commands the pages may call: the program's fourteen and the eight of the shell
// that the pages use.
std::span<const std::string_view> page_command_names();

// The windows whose program pages may call commands at all: "main" and "about-dialog".
bool is_command_window(std::string_view window_label);

// Nothing, or the refusal the page receives. A program page (app://localhost/) in a window that
// may call commands learns "command <name> not found" for an unknown name of the program's;
// everything else refused is "Command <name> not allowed by ACL": a name of the shell's that the
// table lacks, any name from another window, from a page elsewhere, or from the help window.
[[nodiscard]] TextResult<void> check_page_access(const PageCall& call);

// The call in a page's message once its size, form and access are checked; the refusal otherwise.
[[nodiscard]] TextResult<PageCall> accept_page_message(const platform::PageMessage& message);

// Runs an accepted call; run it on the UI thread. It answers exactly once; commands that go on in
// the background (sign-out, the licence page, the folder chooser, the message dialog) answer when
// they end. A missing or malformed argument is "invalid args `<argument>` for command `<name>`:
// <why>", and the command does not run.
void run_page_call(const CommandContext& context, const PageCall& call, platform::PageReply reply);

}  // namespace tarvo::command
