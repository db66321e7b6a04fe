// Splits the argument text that page script passes to RunProgram into the
// argument list of the started program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanek {

// Quoting follows the familiar shell rules, but nothing is ever expanded or
// interpreted: variables, globs, command substitution, redirections, pipes
// and command separators all arrive as plain argument text.
//  - spaces, tabs and line breaks outside quotes separate arguments;
//  - '...' is taken literally;
//  - "..." is literal except that a backslash escapes \" \\ \$ \` and a line
//    break (a backslash before a line break removes both);
//  - outside quotes a backslash makes the next character literal (before a
//    line break it removes both); a backslash at the very end is kept;
//  - "" or '' yields an empty argument;
//  - an unterminated quote makes the whole text invalid, as a shell would:
//    guessing where it ends would hand the program arguments nobody wrote.
// Empty when the text is invalid; error then says why.
std::optional<std::vector<std::string>> SplitArguments(std::string_view arg,
                                                       std::string* error = nullptr);

}  // namespace tolvanek
