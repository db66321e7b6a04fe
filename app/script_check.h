// `tolvanek --check`: reads a folder as a run would, without writing
// anything, and reports what an unattended run would stumble over.
#pragma once

#include <string>

namespace tolvanek {

struct CheckReport {
  std::string Text;  // plain text for a terminal, one item per line
  int Errors = 0;
  int Warnings = 0;
};

// Reads config.ini, token.txt, cmd.txt and the include files of `exeDir`
// (with a trailing '/'), lists every step the runner would play and adds a
// "warning: " or "error: " line for each problem found. Never writes,
// never throws.
CheckReport CheckFolder(const std::string& exeDir);

// Exit status for the check: non-zero when anything would fail.
inline int CheckExitCode(const CheckReport& r) {
  return r.Errors > 0 || r.Warnings > 0 ? 1 : 0;
}

}  // namespace tolvanek
