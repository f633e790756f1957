#include "command/command_dispatcher.hpp"

#include <array>
#include <functional>

#include <fmt/format.h>

#include "command/resource_command.hpp"
#include "command/settings_command.hpp"
#include "command/tray_command.hpp"
#include "usecase/repository/translation_repository.hpp"

namespace tarvo::command {
namespace {

using nlohmann::json;
using Reply = platform::PageReply;

// Runs with the command's arguments and answers through the reply.
using Handler = std::function<void(const CommandContext&, const json& args, Reply&)>;

struct PageCommandEntry {
  std::string_view name;
  Handler handler;
};

// nothing or an error text, as the page's answer
void answer(Reply& reply, const TextResult<void>& result) {
  reply(result ? TextResult<json>(json(nullptr)) : std::unexpected(result.error()));
}

template <typename T>
void answer_value(Reply& reply, const TextResult<T>& result) {
  reply(result ? TextResult<json>(json(*result)) : std::unexpected(result.error()));
}

TextResult<json> argument(std::string_view command, const json& args, std::string_view name) {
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

const std::array<PageCommandEntry, 14>& page_commands() {
  static const std::array<PageCommandEntry, 14> commands{{
      {"login", [](const CommandContext& c, const json&, Reply& reply) { answer(reply, login(c)); }},
      {"logout",
       [](const CommandContext& c, const json&, Reply& reply) {
         logout(c, [reply](const TextResult<void>& result) mutable { answer(reply, result); });
       }},
      {"exit_app",
       [](const CommandContext& c, const json&, Reply& reply) {
         exit_app(c);
         answer(reply, {});
       }},
      {"show_help", [](const CommandContext& c, const json&, Reply& reply) { answer(reply, show_help(c)); }},
      {"show_about", [](const CommandContext& c, const json&, Reply& reply) { answer(reply, show_about(c)); }},
      {"show_settings",
       [](const CommandContext& c, const json&, Reply& reply) {
         show_settings(c);
         answer(reply, {});
       }},
      {"download_images",
       [](const CommandContext& c, const json&, Reply& reply) {
         download_images(c);
         answer(reply, {});
       }},
      {"minimize_window", [](const CommandContext& c, const json&, Reply& reply) { answer(reply, minimize_window(c)); }},
      {"toggle_autostart",
       [](const CommandContext& c, const json&, Reply& reply) { answer_value(reply, toggle_autostart(c)); }},
      {"get_translation",
       [](const CommandContext&, const json& args, Reply& reply) {
         const auto key = argument("get_translation", args, "key");
         if (!key) return reply(std::unexpected(key.error()));
         if (!key->is_string()) {
           return reply(std::unexpected(invalid_argument("get_translation", "key", "expected a string")));
         }
         reply(json(translate(key->get<std::string>())));
       }},
      {"load_settings",
       [](const CommandContext& c, const json&, Reply& reply) {
         const auto settings = load_settings(c);
         if (!settings) return reply(std::unexpected(settings.error()));
         reply(json::parse(folder_setting_to_compact_json(*settings)));
       }},
      {"save_settings",
       [](const CommandContext& c, const json& args, Reply& reply) {
         const auto value = argument("save_settings", args, "settings");
         if (!value) return reply(std::unexpected(value.error()));
         auto settings = folder_setting_from_value(*value);
         if (!settings) return reply(std::unexpected(invalid_argument("save_settings", "settings", settings.error())));
         answer(reply, save_settings(c, std::move(*settings)));
       }},
      {"open_license_file",
       [](const CommandContext& c, const json&, Reply& reply) {
         open_license_file(c, [reply]() mutable { reply(json(nullptr)); });
       }},
      {"show_folder_dialog",
       [](const CommandContext& c, const json&, Reply& reply) {
         show_folder_dialog(c, [reply](std::optional<std::string> folder) mutable {
           reply(folder ? json(*folder) : json(nullptr));
         });
       }},
  }};
  return commands;
}

}  // namespace

std::span<const std::string_view> page_command_names() {
  static const auto names = [] {
    std::array<std::string_view, 14> result{};
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = page_commands()[i].name;
    return result;
  }();
  return names;
}

void invoke_handler(const CommandContext& context, const platform::PageCommand& command, platform::PageReply reply) {
  for (const auto& [name, handler] : page_commands()) {
    if (name == command.name) return handler(context, command.args, reply);
  }
  reply(std::unexpected(fmt::format("command {} not found", command.name)));
}

}  // namespace tarvo::command
