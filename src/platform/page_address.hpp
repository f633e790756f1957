#pragma once
// Where the program's windows may show pages: the program's own pages under app://localhost/, or
// local documents (file://) within the folder of the first one. Pure rules; the web views apply
// them to every navigation.
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

// The scheme and origin under which the pages compiled into the program are served.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageRoot = "app://localhost/";

// A page of the program: its address starts with the page root.
bool is_program_page(std::string_view url);

// The absolute address of a page given relative to the page root ("index.html?dialog=about");
// nothing when the text names another place (a scheme, a host, a dot segment) or holds a control
// character or a backslash, which a URL parser would drop or turn into a slash.
std::optional<std::string> program_page_address(std::string_view page);

// The address a window loads for a requested one: a relative page of the program, or an absolute
// file:// address; nothing for anything else.
std::optional<std::string> window_address(std::string_view url);

// The prefix every later navigation of a window must keep: the page root for a program page, the
// folder of the document for a file:// address; nothing for anything else.
std::optional<std::string> navigation_scope(std::string_view first_url);

// A navigation to `target` stays within `scope`: the prefix matches, the path holds no dot
// segment, written or percent-encoded, and the address no control character or backslash. A blank
// page is allowed anywhere.
bool navigation_allowed(std::string_view scope, std::string_view target);

}  // namespace tarvo::platform
