#pragma once
// The one dispatcher of the pages' own commands: finds the command by its exact name, reads its
// named arguments, runs it and answers the page with its value as JSON (null for nothing) or its
// error text.
#include <span>
#include <string_view>

#include "command/command_context.hpp"
#include "platform/window_manager.hpp"

namespace tarvo::command {

// The fourteen command names.
std::span<const std::string_view> page_command_names();

// Answers exactly once; commands that go on in the background (sign-out, the licence page, the
// folder chooser) answer when they end. An unknown name is "command <name> not found"; a missing
// or malformed argument "invalid args `<argument>` for command `<name>`: <why>", and the command
// does not run.
void invoke_handler(const CommandContext& context, const platform::PageCommand& command, platform::PageReply reply);

}  // namespace tarvo::command
