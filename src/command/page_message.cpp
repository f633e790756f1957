/*
 * Turns the raw text of a page's message into a PageCall in steps of rising cost: the size is
 * compared first, then a single scan bounds the nesting without building anything, and only then
 * is the JSON parsed and its shape checked.
 */
#include "command/page_message.hpp"

namespace tarvo::command {

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth 0 is skipped so that the unsigned count cannot wrap. Kinds are not
      // matched, so "]" also closes "{"; the parser rejects such text later.
      --depth;
    }
  }
  return true;
}

TextResult<PageCall> read_page_message(const platform::PageMessage& message) {
  if (message.text.size() > kMaxPageMessageBytes) return std::unexpected(std::string("message too large"));
  // The call itself is one level; its arguments get the rest.
  if (!json_nesting_within(message.text, kMaxPageMessageDepth + 1)) {
    return std::unexpected(std::string("message nested too deeply"));
  }
  // With exceptions turned off, invalid text yields a discarded value, which is not an object and
  // so ends as malformed below.
  nlohmann::json call = nlohmann::json::parse(message.text, nullptr, false);
  const auto malformed = [] { return std::unexpected(std::string("malformed command message")); };
  if (!call.is_object()) return malformed();
  const auto name = call.find("cmd");
  if (name == call.end() || !name->is_string()) return malformed();
  const auto args = call.find("args");
  const bool no_args = args == call.end() || args->is_null();
  if (!no_args && !args->is_object()) return malformed();
  return PageCall{message.window_label, message.page_url, name->get<std::string>(),
                  no_args ? nlohmann::json::object() : std::move(*args)};
}

}  // namespace tarvo::command
