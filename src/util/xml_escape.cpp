/*
 * Escapes the text in one pass over its input bytes, so the ampersand that starts a replacement is
 * never itself escaped again.
 */
#include "util/xml_escape.hpp"

namespace tarvo {

std::string xml_escape_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\'': escaped += "&apos;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace tarvo
