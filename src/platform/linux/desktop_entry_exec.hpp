#pragma once
// The Exec line of a desktop entry, quoted after the desktop-entry rules.
#include <string>
#include <vector>

namespace tarvo::platform {

// The command as the value of a desktop entry's Exec key: an argument that is empty or holds a
// reserved character is put in double quotes, inside which `"`, `` ` ``, `$` and `\` get a
// backslash; every "%" is doubled so that no argument reads as a field code. The key-file escaping
// of the value (a backslash written twice) comes on top, when the value is stored.
std::string desktop_entry_exec_value(const std::vector<std::string>& command);

}  // namespace tarvo::platform
