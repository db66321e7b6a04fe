// Starting a program (or opening a document) on behalf of page script.
#pragma once

#include <string>

namespace tolvanek {

// Starts exename with arg split into arguments; true when started. Never throws.
//
// A bare name is looked up in exeDir first, then on PATH; a name with a folder
// part is taken as given (relative to the current directory) and PATH is
// searched for its last element when no file is there. An executable file is
// started directly, never through a shell; a document or a folder is handed
// to xdg-open. The program runs in a session of its own with stdin, stdout
// and stderr on /dev/null, outlives the caller and leaves no zombie behind.
// A name with a character not allowed in paths, or an argument text holding
// a NUL byte or an unterminated quote, starts nothing; for a refused argument
// text, error (when given) gets the reason.
bool LaunchProgram(const std::string& exename, const std::string& arg, const std::string& exeDir,
                   std::string* error = nullptr);

}  // namespace tolvanek
