/*
 * Supplies the program's identity and the configuration built on it, and checks application ids.
 * The identity is made once, on first use, and handed out by reference, while build_app_config
 * makes a new configuration at each call. The id check walks from dot to dot and stops at the
 * first element that breaks a rule.
 */
#include "command/app_config.hpp"

#include "config/build_settings.hpp"

namespace tarvo::command {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_element_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_' || c == '-';
}

}  // namespace

const AppIdentity& app_identity() {
  static const AppIdentity identity{
      .product_name = "Roridareda ziv avozo.tarvo",
      .executable_name = "zarorarodozevuv-tarvo",
      .version = build_settings::kProgramVersion,
      .identifier = build_settings::kAppIdentifier,
      .authors = "TARVO INC.",
  };
  return identity;
}

AppConfig build_app_config() {
  const AppIdentity& identity = app_identity();
  WindowConfig main_window{
      .label = std::string(kMainWindowLabel),
      .url = "index.html",
      .title = identity.product_name,
      .width = 800,
      .height = 600,
  };
  return AppConfig{
      .identity = identity,
      .windows = {main_window},
      .updater = {.endpoint = build_settings::kUpdaterEndpoint,
                  .public_key = build_settings::kUpdaterPublicKey},
  };
}

// "org.app-1" passes with two elements, "org" fails because it has only one, and "org.1app" fails
// because an element starts with a digit.
bool is_valid_application_id(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  int elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    // For "a.b" the dot is at 1 and the element is "a"; then start is 2, no dot is found and the
    // rest, "b", is the last element.
    const std::string_view element = id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
    // The empty test must come first, because front() on an empty view is undefined. It also
    // refuses leading, doubled and trailing dots: "a." leaves start at 2, the end of the text,
    // where the element is empty.
    if (element.empty() || is_ascii_digit(element.front())) return false;
    for (const char c : element) {
      if (!is_element_char(c)) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

}  // namespace tarvo::command
