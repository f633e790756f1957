#pragma once
// Reading what a page posted through the bridge. The text comes straight from a web page, so it is
// measured before anything parses or copies it: a huge or deeply nested message is refused first.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/window_manager.hpp"
#include "util/app_error.hpp"

namespace tarvo::command {

// The largest message a page may send; the pages' largest (a settings record, an about record)
// is far below it.
inline constexpr std::size_t kMaxPageMessageBytes = 1024 * 1024;
// The deepest nesting of arrays and objects in a call's arguments, the arguments object being the
// first level; the pages send three levels at most.
inline constexpr std::size_t kMaxPageMessageDepth = 32;

// A call that a page sent: {"cmd": <name>, "args": <object>}.
struct PageCall {
  std::string window_label;
  // The address of the top page of the calling window.
  std::string page_url;
  std::string name;
  // The named arguments; an empty object when the page sent none.
  nlohmann::json args;
};

// True when no array or object in the JSON text nests deeper than `limit`; brackets inside
// strings do not count. The text need not be valid JSON.
bool json_nesting_within(std::string_view text, std::size_t limit);

// The call in a page's message, or the refusal the page receives: "message too large", "message
// nested too deeply" or "malformed command message".
[[nodiscard]] TextResult<PageCall> read_page_message(const platform::PageMessage& message);

}  // namespace tarvo::command
