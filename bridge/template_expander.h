// Replaces "<#name>" tags in step texts and scripts by token values.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvanek {

// Gives the replacement for a tag name; "" drops the tag.
using TagLookup = std::function<std::string(std::string_view tagName)>;

// Expands `text` as a document of lines: the text is split at CR LF, LF or CR
// and every line, the last one too, ends with CR LF in the output. Then:
// - "<", optional blanks, "#", optional blanks and a name form a tag that runs
//   to the next ">" outside quotes (or to the end of the text) and is replaced
//   by lookup(name); the replacement is not scanned again;
// - a name is a run of ASCII letters, digits and "_" starting with a letter or
//   "_", otherwise the one character after "#";
// - blanks and control characters right after any "<" are dropped, and a "<"
//   without "#" is copied together with the character after it.
// Lines of any length; time linear in the size of the text.
std::string ExpandTemplate(std::string_view text, const TagLookup& lookup);

}  // namespace tolvanek
