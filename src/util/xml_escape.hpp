#pragma once
#include <string>
#include <string_view>

namespace tarvo {

// The text with the five XML special characters replaced by their predefined entities (&amp;
// &lt; &gt; &apos; &quot;); everything else, line feeds and tabs included, unchanged.
std::string xml_escape_text(std::string_view text);

}  // namespace tarvo
