// Small rules behind `tolvanek --check`: each looks at one piece of text and
// says what a run would make of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvanek {

// Why a navigation address would not load as meant; "" when it is a
// well-formed http or https URL (a host, no blanks, a port of 0-65535).
std::string UrlProblem(std::string_view url);
inline bool WellFormedUrl(std::string_view url) {
  return UrlProblem(url).empty();
}

// True for a script line that the user probably meant as an address
// ("ftp://...", "file:///...", "www.example.com", "about:blank"): it would
// run as JavaScript instead.
bool LooksLikeOtherUrl(std::string_view scriptLine);

// What is wrong with the argument of a sleep line; "" when it is a positive
// whole number of milliseconds.
std::string SleepProblem(std::string_view argument);

// The names of the template tags in `text`, each once, in order of first use.
std::vector<std::string> TagNames(std::string_view text);

// The argument of a command line (text after the first blank or tab,
// trimmed), as the command file reads it.
std::string CommandArgument(std::string_view line);

// Text safe to print on a terminal: invalid UTF-8 replaced, control
// characters shown as \xNN so that no escape sequence reaches the terminal.
std::string Printable(std::string_view text);

}  // namespace tolvanek
