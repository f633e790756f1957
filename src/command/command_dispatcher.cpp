/*
 * Matches a page's call by name against one static table and runs the handler found there.
 * accept_page_message turns the raw message into a PageCall and applies check_page_access;
 * run_page_call looks the name up again and repeats the same conditions before it calls the
 * handler, so a call that skipped the first step is still refused. Handlers send their outcome
 * through the Reply, either before they return or later from a copy held by a callback. The table
 * is built on first use and does not change afterwards.
 */
#include "command/command_dispatcher.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "command/app_config.hpp"
#include "command/resource_command.hpp"
#include "command/settings_command.hpp"
#include "command/tray_command.hpp"
#include "command/window_command.hpp"
#include "platform/page_address.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::command {
namespace {

using nlohmann::json;
using Reply = platform::PageReply;

// Runs the call and answers through the reply.
using Handler = std::function<void(const CommandContext&, const PageCall& call, Reply&)>;

// The windows whose program pages may call commands; the help window is not one of them.
constexpr std::array<std::string_view, 2> kPageWindows = {kMainWindowLabel, kAboutWindowLabel};

// One command a page may call: its name and its handler. Nothing outside this table runs.
struct PageCommandEntry {
  std::string_view name;
  Handler handler;
};

constexpr std::string_view kShellCommandPrefix = "plugin:";

// nothing or an error text, as the page's answer
void answer(Reply& reply, const TextResult<void>& result) {
  // Success has no value to pass on, so the page receives JSON null; a failure passes its text on
  // unchanged.
  reply(result ? TextResult<json>(json(nullptr)) : std::unexpected(result.error()));
}

// The counterpart of answer for results that carry a value: T must be convertible to json, and the
// value is read only when the result holds one.
template <typename T>
void answer_value(Reply& reply, const TextResult<T>& result) {
  reply(result ? TextResult<json>(json(*result)) : std::unexpected(result.error()));
}

// Returns a copy of one named argument, or the error text for the page. Arguments that are not an
// object count as lacking the key. A key whose value is null is found, so checking the type is
// left to the caller.
[[nodiscard]] TextResult<json> argument(std::string_view command, const json& args, std::string_view name) {
  const auto found = args.is_object() ? args.find(name) : args.end();
  if (found == args.end()) {
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", name, command, command, name));
  }
  return *found;
}

std::string invalid_argument(std::string_view command, std::string_view name, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", name, command, why);
}

// Hands out a view of a function-local static, so the span stays valid after the return. Names
// must be unique, since find_command stops at the first match.
std::span<const PageCommandEntry> page_commands() {
  static const auto commands = std::to_array<PageCommandEntry>({
      {"login",
       [](const CommandContext& c, const PageCall&, Reply& reply) { answer(reply, login(c)); }},
      {"logout",
       [](const CommandContext& c, const PageCall&, Reply& reply) {
         // The sign-out may end after this handler has returned, when the Reply reference is no
         // longer valid, so the callback keeps its own copy; mutable lets answer take that copy by
         // non-const reference.
         logout(c, [reply](const TextResult<void>& result) mutable { answer(reply, result); });
       }},
      {"exit_app",
       [](const CommandContext& c, const PageCall&, Reply& reply) {
         exit_app(c);
         answer(reply, {});
       }},
      {"show_help",
       [](const CommandContext& c, const PageCall&, Reply& reply) { answer(reply, show_help(c)); }},
      {"show_about",
       [](const CommandContext& c, const PageCall&, Reply& reply) { answer(reply, show_about(c)); }},
      {"show_settings",
       [](const CommandContext& c, const PageCall&, Reply& reply) {
         show_settings(c);
         answer(reply, {});
       }},
      {"download_images",
       [](const CommandContext& c, const PageCall&, Reply& reply) {
         download_images(c);
         answer(reply, {});
       }},
      {"minimize_window",
       [](const CommandContext& c, const PageCall&, Reply& reply) { answer(reply, minimize_window(c)); }},
      {"toggle_autostart",
       [](const CommandContext& c, const PageCall&, Reply& reply) { answer_value(reply, toggle_autostart(c)); }},
      {"get_translation",
       [](const CommandContext& c, const PageCall& call, Reply& reply) {
         const auto key = argument("get_translation", call.args, "key");
         if (!key) return reply(std::unexpected(key.error()));
         // get<std::string> throws on any other JSON type, so a number or null as key is turned
         // into an error answer first.
         if (!key->is_string()) {
           return reply(std::unexpected(invalid_argument("get_translation", "key", "expected a string")));
         }
         reply(json(c.state->translator.translate(key->get<std::string>())));
       }},
      {"load_settings",
       [](const CommandContext& c, const PageCall&, Reply& reply) {
         const auto settings = load_settings(c);
         if (!settings) return reply(std::unexpected(settings.error()));
         // Parsed back from its text form so that the page receives a structured JSON value and
         // not a string that contains JSON.
         reply(json::parse(folder_setting_to_compact_json(*settings)));
       }},
      {"save_settings",
       [](const CommandContext& c, const PageCall& call, Reply& reply) {
         const auto value = argument("save_settings", call.args, "settings");
         if (!value) return reply(std::unexpected(value.error()));
         // Converted in full before anything is saved: a value that does not fit is answered with
         // the reason, and save_settings is not called.
         auto settings = folder_setting_from_value(*value);
         if (!settings) return reply(std::unexpected(invalid_argument("save_settings", "settings", settings.error())));
         answer(reply, save_settings(c, std::move(*settings)));
       }},
      {"open_license_file",
       [](const CommandContext& c, const PageCall&, Reply& reply) {
         open_license_file(c, [reply]() mutable { reply(json(nullptr)); });
       }},
      {"show_folder_dialog",
       [](const CommandContext& c, const PageCall&, Reply& reply) {
         show_folder_dialog(c, [reply](std::optional<std::string> folder) mutable {
           reply(folder ? json(*folder) : json(nullptr));
         });
       }},
      // The shell's commands that the pages use; the bridge names them "plugin:<family>|<command>".
      {"plugin:event|listen",
       [](const CommandContext& c, const PageCall& call, Reply& reply) { answer(reply, listen_to_event(c, call)); }},
      {"plugin:event|emit",
       [](const CommandContext& c, const PageCall& call, Reply& reply) { answer(reply, emit_event(c, call)); }},
      {"plugin:window|get_all_windows",
       [](const CommandContext& c, const PageCall&, Reply& reply) { reply(json(window_labels(c))); }},
      {"plugin:window|show",
       [](const CommandContext& c, const PageCall& call, Reply& reply) { answer(reply, show_window(c, call)); }},
      {"plugin:window|set_focus",
       [](const CommandContext& c, const PageCall& call, Reply& reply) { answer(reply, focus_window(c, call)); }},
      {"plugin:window|close",
       [](const CommandContext& c, const PageCall& call, Reply& reply) { answer(reply, close_window(c, call)); }},
      {"plugin:webview|create_webview_window",
       [](const CommandContext& c, const PageCall& call, Reply& reply) {
         answer(reply, create_about_window(c, call));
       }},
      {"plugin:dialog|message",
       [](const CommandContext& c, const PageCall& call, Reply& reply) {
         // The page waits until the user has closed the dialog.
         const auto shown = show_page_dialog(c, call, [reply]() mutable { reply(json(nullptr)); });
         // A refusal is answered here, a shown dialog by the callback. The two must exclude each
         // other for the page to get a single answer.
         if (!shown) reply(std::unexpected(shown.error()));
       }},
  });
  return commands;
}

// Linear search by exact name, null when the table lacks it. The pointer refers into the static
// table, so callers may keep it.
const PageCommandEntry* find_command(std::string_view name) {
  const auto commands = page_commands();
  const auto found = std::ranges::find(commands, name, &PageCommandEntry::name);
  return found == commands.end() ? nullptr : &*found;
}

// Every command of the table is open to the program's pages in the command windows alike.
bool may_call_commands(const PageCall& call) {
  return platform::is_program_page(call.page_url) && is_command_window(call.window_label);
}

}  // namespace

bool is_command_window(std::string_view window_label) {
  return std::ranges::find(kPageWindows, window_label) != kPageWindows.end();
}

std::span<const std::string_view> page_command_names() {
  static const auto names = [] {
    // Sized up front because transform writes through result.begin() and does not grow the vector.
    std::vector<std::string_view> result(page_commands().size());
    std::ranges::transform(page_commands(), result.begin(), &PageCommandEntry::name);
    return result;
  }();
  return names;
}

// For example, from a program page in the main window "foo" gives "command foo not found", whereas
// "plugin:foo" gives "Command plugin:foo not allowed by ACL", as does "login" sent from the help
// window.
TextResult<void> check_page_access(const PageCall& call) {
  const bool known = find_command(call.name) != nullptr;
  const bool commanding_page = may_call_commands(call);
  if (known && commanding_page) return {};
  // A page that may call commands learns that one of the program's names does not exist; a
  // shell name, and every name from anywhere else, is simply not allowed.
  if (!known && commanding_page && !call.name.starts_with(kShellCommandPrefix)) {
    return std::unexpected(fmt::format("command {} not found", call.name));
  }
  return std::unexpected(fmt::format("Command {} not allowed by ACL", call.name));
}

TextResult<PageCall> accept_page_message(const platform::PageMessage& message) {
  auto call = read_page_message(message);
  if (!call) return call;
  if (auto allowed = check_page_access(*call); !allowed) return std::unexpected(allowed.error());
  return call;
}

void run_page_call(const CommandContext& context, const PageCall& call, platform::PageReply reply) {
  const PageCommandEntry* entry = find_command(call.name);
  // This condition is the exact opposite of the one under which check_page_access succeeds, so its
  // result holds an error here and error() may be read. Change both together.
  if (entry == nullptr || !may_call_commands(call)) return reply(std::unexpected(check_page_access(call).error()));
  entry->handler(context, call, reply);
}

}  // namespace tarvo::command
