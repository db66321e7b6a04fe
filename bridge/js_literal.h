// Turning host text into JavaScript source.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

// A double-quoted JavaScript string literal holding the given UTF-8 text.
// Quotes, backslashes, control characters and the two line separators
// U+2028/U+2029 are escaped, so the literal is safe anywhere in a script;
// invalid UTF-8 becomes U+FFFD.
std::string JsStringLiteral(std::string_view utf8);

}  // namespace tolvanek
