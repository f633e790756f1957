#pragma once
// Turning a text from outside (an object key's last segment, the cloud's "file-name" metadata)
// into one safe, portable file name. The result never holds a path separator, a control
// character or NUL, is never "." or "..", is never empty, follows the Windows naming rules (so
// the files stay usable when copied to a Windows disk) and is at most 255 bytes of UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::file_name {

// Longest file name, in bytes of UTF-8 (the limit of Linux file systems and of NTFS).
inline constexpr std::size_t kMaxNameBytes = 255;

// The name given to a file whose name is empty or has nothing usable left.
inline constexpr std::string_view kUnnamed = "unnamed";

// The C0 and C1 control characters and DEL (U+0000-U+001F, U+007F-U+009F).
bool is_control(char32_t character);

// Works on whole characters; malformed UTF-8 becomes U+FFFD. In this order:
// - every control character (U+0000-U+001F, U+007F-U+009F) becomes "-";
// - each of < > : " / \ | ? * and the yen sign U+00A5 becomes "-";
// - trailing "." and " " are removed;
// - a Windows device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, any case) as the part before
//   the last "." gets that dot turned into "_" (CON.jpg -> CON_jpg); as the whole name it gets
//   "_" appended (NUL -> NUL_);
// - a name above 255 bytes is cut at whole characters: the extension (from the last ".") stays
//   whole and the part before it is shortened; a name whose extension alone is above 255 bytes,
//   or that has no ".", is cut as a whole;
// - an empty result (also for an empty input) is "unnamed".
std::string sanitize(std::string_view name);

}  // namespace tarvo::file_name
