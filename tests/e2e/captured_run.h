// Runs the tolvanek program with its own arguments and keeps both output
// streams apart; standard error can sit on a pseudo-terminal, as it does when
// a person starts the program from a shell.
#pragma once

#include <string>
#include <vector>

namespace tolvanek::e2e {

struct CapturedRun {
  int ExitCode = -1;  // 128 + signal when it died of a signal
  bool TimedOut = false;
  std::string Stdout;
  std::string Stderr;  // byte for byte, also from a terminal (no CR LF translation)
};

struct CaptureOptions {
  std::vector<std::string> Args;  // after the program name
  int TimeoutMs = 60000;
  // Standard error on a pseudo-terminal of this many columns instead of a pipe.
  bool StderrOnTerminal = false;
  int TerminalColumns = 100;
};

CapturedRun RunCaptured(const CaptureOptions& options);

// What a terminal would show after the bytes were written to it: carriage
// return, erase-line (ESC [ 2 K) and line feed are obeyed, and every other
// escape sequence is kept as text so that a test still sees it.
std::vector<std::string> TerminalScreen(const std::string& bytes);

}  // namespace tolvanek::e2e
