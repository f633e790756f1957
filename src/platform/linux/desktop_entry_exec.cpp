#include "platform/linux/desktop_entry_exec.hpp"

#include <string_view>

namespace tarvo::platform {
namespace {

// The characters after which an unquoted argument would be split or reinterpreted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// The characters that keep their meaning inside double quotes and need a backslash there.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::string exec_argument(const std::string& argument) {
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (quote) out += '"';
  for (const char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

}  // namespace

std::string desktop_entry_exec_value(const std::vector<std::string>& command) {
  std::string value;
  for (const std::string& argument : command) {
    if (!value.empty()) value += ' ';
    value += exec_argument(argument);
  }
  return value;
}

}  // namespace tarvo::platform
