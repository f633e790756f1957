#include "platform/page_address.hpp"

#include <algorithm>

#include "util/ascii.hpp"

namespace tarvo::platform {
namespace {

constexpr std::string_view kFileRoot = "file:///";

std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// Written "/../" or "/./" or their percent-encoded forms, which a URL parser resolves.
bool has_dot_segment(std::string_view url) {
  const std::string path = ascii::to_lower(without_query(url));
  for (std::string_view dot : {"/./", "/../", "/%2e/", "/%2e%2e/", "/.%2e/", "/%2e./"}) {
    if (path.find(dot) != std::string::npos) return true;
  }
  for (std::string_view tail : {"/.", "/..", "/%2e", "/%2e%2e", "/.%2e", "/%2e."}) {
    if (path.ends_with(tail)) return true;
  }
  return false;
}

// A URL parser drops TAB, LF and CR anywhere and reads a backslash as a slash in file: addresses,
// so "/.<TAB>./" or "\\..\\" would become a dot segment after the checks; no address of ours holds
// a control character or a backslash.
bool has_unsafe_character(std::string_view url) {
  return std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\'; });
}

// Refused: a dot segment, or a character that could make one.
bool leaves_its_folder(std::string_view url) { return has_unsafe_character(url) || has_dot_segment(url); }

}  // namespace

bool is_program_page(std::string_view url) { return url.starts_with(kPageRoot); }

std::optional<std::string> program_page_address(std::string_view page) {
  if (page.starts_with("//")) return std::nullopt;
  // A colon before the path ends would make the text an address of its own ("http:", "file:").
  if (without_query(page).find(':') != std::string_view::npos) return std::nullopt;
  if (page.starts_with('/')) page.remove_prefix(1);
  std::string address = std::string(kPageRoot) + std::string(page);
  if (leaves_its_folder(address)) return std::nullopt;
  return address;
}

std::optional<std::string> window_address(std::string_view url) {
  if (url.starts_with(kFileRoot)) {
    if (leaves_its_folder(url)) return std::nullopt;
    return std::string(url);
  }
  return program_page_address(url);
}

std::optional<std::string> navigation_scope(std::string_view first_url) {
  if (is_program_page(first_url)) return std::string(kPageRoot);
  if (!first_url.starts_with(kFileRoot) || leaves_its_folder(first_url)) return std::nullopt;
  const std::string_view path = without_query(first_url);
  return std::string(path.substr(0, path.rfind('/') + 1));
}

bool navigation_allowed(std::string_view scope, std::string_view target) {
  if (target == "about:blank") return true;
  return !scope.empty() && scope.ends_with('/') && target.starts_with(scope) && !leaves_its_folder(target);
}

}  // namespace tarvo::platform
