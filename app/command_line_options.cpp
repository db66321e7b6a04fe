/*
 * Parses the command line into CommandLineOptions, holds the usage text, and finds the program's
 * folder and a Chromium executable, the bundled one first and then one on PATH. Parsing looks at
 * every argument and never stops early, so a later problem overwrites an earlier Error.
 * DisplayAvailable reports whether an X11 or Wayland display is named in the environment.
 */
#include "app/command_line_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace tolvanek {

const char* const kUsageText =
    "Usage: tolvanek [--headless] [--strict] [FOLDER]\n"
    "       tolvanek --check [FOLDER]\n"
    "\n"
    "Plays the script cmd.txt of FOLDER (default: the folder of the program) in a\n"
    "Chromium window, or headless when there is no display or --headless is given.\n"
    "FOLDER holds config.ini, cmd.txt, token.txt, include/, and receives log/ and out/.\n"
    "\n"
    "Options:\n"
    "  --headless   run the browser without a window\n"
    "  --strict     exit with code 5 when script steps failed or timed out\n"
    "  --check      read the folder as a run would, list the steps and warn about\n"
    "               what would fail; starts no browser and writes nothing\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit codes:\n"
    "  0  the run ended normally, also when the browser window was closed\n"
    "     (--check: nothing to warn about)\n"
    "  1  the browser could not be started, crashed or was killed\n"
    "     (--check: warnings or errors were found)\n"
    "  2  the command line could not be used\n"
    "  3  token.txt or config.ini could not be saved at the end\n"
    "  4  another Tolvanek run is using the folder\n"
    "  5  with --strict: script steps failed or timed out\n"
    "  6  token.txt or cmd.txt could not be read, so the script was not played\n"
    "\n"
    "At the end a summary goes to standard error, and log/yyyymmdd-HHMMSS.json\n"
    "records every step (line, kind, text, start, duration, outcome).\n";

CommandLineOptions ParseCommandLineOptions(const std::vector<std::string>& args) {
  CommandLineOptions o;
  bool endOfOptions = false;
  for (const std::string& a : args) {
    // After "--" every argument is taken as the folder, even one starting with '-', so "-- --help"
    // sets Folder to --help.
    if (!endOfOptions && a == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && (a == "--help" || a == "-h")) {
      o.Help = true;
    } else if (!endOfOptions && a == "--version") {
      o.Version = true;
    } else if (!endOfOptions && a == "--strict") {
      o.Strict = true;
    } else if (!endOfOptions && a == "--check") {
      o.Check = true;
    } else if (!endOfOptions && a == "--headless") {
      o.Headless = true;
    } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
      o.Error = "unknown option: " + a;
    } else if (o.Folder.empty()) {
      o.Folder = a;
      // Folder stays empty here, so a following argument is still taken as the folder while this
      // error stays set.
      if (o.Folder.empty()) o.Error = "the folder name is empty";
    } else {
      o.Error = "only one folder may be given";
    }
  }
  return o;
}

namespace {

bool IsExecutableFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindBrowserExecutable(const std::string& exeDir, const std::string& pathEnv) {
  // exeDir is expected to end in '/', as ExecutableFolder returns it; the bundled browser under
  // cef/ wins over any chromium on PATH.
  std::string bundled = exeDir + "cef/chromium";
  if (IsExecutableFile(bundled)) return bundled;
  size_t start = 0;
  // The <= bound lets a trailing empty entry be reached, and empty entries are skipped;
  // "/usr/bin::/bin" tries /usr/bin/chromium and then /bin/chromium.
  while (start <= pathEnv.size()) {
    size_t end = pathEnv.find(':', start);
    if (end == std::string::npos) end = pathEnv.size();
    std::string dir = pathEnv.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + "chromium";
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the length it returns; on
  // failure "./" still gives callers a folder ending in '/'.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string p(buf, static_cast<size_t>(n));
  // The result keeps its trailing slash, so /opt/t/tolvanek gives /opt/t/; with no slash at all,
  // npos + 1 wraps to 0 and the result is empty.
  return p.substr(0, p.rfind('/') + 1);
}

bool DisplayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as absent.
  return (x && *x) || (w && *w);
}

}  // namespace tolvanek
