// The program's own command line: tolvanek [--headless] [FOLDER].
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvanek {

struct CommandLineOptions {
  bool Help = false;
  bool Version = false;
  bool Headless = false;
  bool Check = false;
  bool Strict = false;
  std::string Folder;  // empty: the executable's folder
  std::string Error;   // set when the arguments cannot be used
};

CommandLineOptions ParseCommandLineOptions(const std::vector<std::string>& args);

extern const char* const kUsageText;

// The browser to start: an executable "cef/chromium" in the working folder
// when present, else "chromium" found on PATH; empty when there is none.
std::string FindBrowserExecutable(const std::string& exeDir, const std::string& pathEnv);

// The folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();

// True when a display is available for a browser window.
bool DisplayAvailable();

}  // namespace tolvanek
