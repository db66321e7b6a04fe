/*
 * Implements the read-only folder check. FolderCheck visits the files in the order a run meets
 * them: config.ini, token.txt, the LoadEndJS include, then cmd.txt and each include step. Every
 * stage adds either to the settings and step listing in out_, or to diagnostics_ through Warn and
 * Error, which also keep the counts. Run joins the listing, the diagnostics and a count line into
 * one CheckReport. CheckFolder adds the trailing slash and turns any exception that escapes into a
 * report with one error.
 */
#include "app/script_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "app/check_rules.h"
#include "app/ini_file.h"
#include "app/run_summary.h"
#include "app/settings.h"
#include "bridge/template_expander.h"
#include "bridge/token_list.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "script/cmd_file.h"

namespace tolvanek {

namespace {

// Section names of config.ini, spelled the same as the section names in settings.cpp, so the check
// reads the same keys a run reads.
constexpr std::string_view kBrowser = "Browser";
constexpr std::string_view kPosition = "Position";
// Highest TCP port number. A fixed proxy with a ProxyPort outside 1 to kMaxPort gets a warning.
constexpr int32_t kMaxPort = 65535;

// Something that exists at `path` in any form, a dangling link excepted.
bool PathExists(const std::string& path) {
  // F_OK asks only whether the path exists, not whether it may be read. An unreadable file
  // therefore counts as present, and the later read reports it.
  return ::access(path.c_str(), F_OK) == 0;
}

// Reads a file the way a run does, but refuses what is no regular file: a
// FIFO or a device would block the check or never end.
std::string ReadRegularFile(const std::string& path) {
  struct stat st {};
  // When stat itself fails, the read is still attempted, so the error text comes from
  // ReadFileBytes.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw std::runtime_error("reading " + path + ": not a regular file");
  return ReadFileBytes(path);
}

// Uses the same numbering as ToProxyConfig: 1 to 4 give the four named modes, and anything else,
// negatives included, gives "direct". The names serve only the listing.
std::string ProxyModeName(int32_t proxyType) {
  switch (proxyType) {
    case 1:
      return "auto_detect";
    case 2:
      return "system";
    case 3:
      return "fixed_servers";
    case 4:
      return "pac_script";
    default:
      return "direct";
  }
}

// Wraps the Printable form in double quotes, so an empty value or one with spaces stands out
// inside a warning.
std::string Quoted(std::string_view s) {
  // Built piece by piece: GCC 12 at -O3 warns falsely about "\"" + string.
  std::string out = "\"";
  out += Printable(s);
  out += '"';
  return out;
}

// Holds the state of one check. out_, the counters and tagsChecked_ are never reset, so each
// instance serves a single call to Run.
class FolderCheck {
 public:
  explicit FolderCheck(std::string exeDir)
      : exeDir_(std::move(exeDir)), includeDir_(exeDir_ + "include/") {}

  // The order is required. CheckSettings sets defaultSleep_ and loadEndJS_. LoadTokens fills
  // tokens_, which CheckLoadEndJS and CheckSteps use for tag expansion and unknown-tag warnings.
  // The report is the listing, then every diagnostic, then a line such as "12 steps, 1 warnings, 0
  // errors".
  CheckReport Run() {
    out_ += "tolvanek --check " + Printable(exeDir_) + "\n";
    CheckSettings();
    LoadTokens();
    CheckLoadEndJS();
    CheckSteps();
    CheckReport r;
    r.Text = out_;
    for (const auto& d : diagnostics_) r.Text += d + "\n";
    r.Text += std::to_string(stepCount_) + " steps, " + std::to_string(warnings_) + " warnings, " +
              std::to_string(errors_) + " errors\n";
    r.Errors = errors_;
    r.Warnings = warnings_;
    return r;
  }

 private:
  // `where` is a file name or "line N". Warn and Error differ only in their prefix and in which
  // counter they raise.
  void Warn(const std::string& where, const std::string& what) {
    diagnostics_.push_back("warning: " + where + ": " + what);
    ++warnings_;
  }
  void Error(const std::string& where, const std::string& what) {
    diagnostics_.push_back("error: " + where + ": " + what);
    ++errors_;
  }
  // cmd.txt line numbers are 1-based, the same numbers ListStep prints.
  static std::string LineRef(int32_t line) { return "line " + std::to_string(line); }

  // Pads the name to 14 columns so the values line up. "DefaultSleep" (12 characters) gets two
  // spaces; a name longer than 14 characters would be cut short.
  void Setting(std::string_view name, const std::string& value) {
    std::string label(name);
    label.resize(14, ' ');
    out_ += "  " + label + value + "\n";
  }

  // An integer key read as a run reads it, with a warning when the text is
  // there but no whole number.
  int32_t ReadIntegerKey(const IniFile& ini, std::string_view section, std::string_view key,
                         int32_t def) {
    // A missing or empty key gives `def` without a warning. Only text that ParseInt32 rejects is
    // reported, and then `def` is used, as a run would use it.
    std::string raw = ini.ReadString(section, key, "");
    if (raw.empty()) return def;
    std::optional<int32_t> v = ParseInt32(raw);
    if (v) return *v;
    Warn("config.ini", std::string(key) + " " + Quoted(raw) + " is not a whole number; " +
                           std::to_string(def) + " is used");
    return def;
  }

  // The read below only tests that the file can be read; its bytes are discarded, and the keys
  // come from IniFile. A missing config.ini is no error: the defaults are listed.
  void CheckSettings() {
    const std::string path = exeDir_ + "config.ini";
    bool present = PathExists(path);
    if (present) {
      try {
        ReadRegularFile(path);
      } catch (const std::exception& e) {
        // A run cannot add the UserAgent key to it and stops at start.
        Error("config.ini", std::string("cannot be read (") + e.what() + ")");
      }
    }
    out_ += present ? "Settings (config.ini):\n" : "Settings (no config.ini, defaults):\n";

    // Reads only: the settings loader of a run would add the UserAgent key.
    IniFile ini(path);
    int32_t timeout = ReadIntegerKey(ini, kBrowser, "Timeout", 0);
    // ShowDevTools and the Position keys are read only so that a non-number gets a warning; their
    // values are not listed.
    ReadIntegerKey(ini, kBrowser, "ShowDevTools", 0);
    defaultSleep_ = ReadIntegerKey(ini, kBrowser, "DefaultSleep", 0);
    int32_t saveLog = ReadIntegerKey(ini, kBrowser, "SaveLog", 0);
    int32_t quit = ReadIntegerKey(ini, kBrowser, "Quit", 0);
    std::string userAgent = ini.ReadString(kBrowser, "UserAgent", "");
    bool userAgentKey = ini.ValueExists(kBrowser, "UserAgent");
    loadEndJS_ = ini.ReadString(kBrowser, "LoadEndJS", "");
    ReadIntegerKey(ini, kPosition, "Width", 800);
    ReadIntegerKey(ini, kPosition, "Height", 600);
    ReadIntegerKey(ini, kPosition, "Top", 0);
    ReadIntegerKey(ini, kPosition, "Left", 0);

    if (timeout < 0) Warn("config.ini", "Timeout " + std::to_string(timeout) + " is negative");
    if (defaultSleep_ < 0)
      Warn("config.ini", "DefaultSleep " + std::to_string(defaultSleep_) + " is negative");
    // For example, Quit=2 gets this warning and is listed as "2 (stay open after the last step)".
    if (quit != 0 && quit != 1)
      Warn("config.ini", "Quit " + std::to_string(quit) +
                             " is neither 0 nor 1; only 1 closes the program after the last step");
    // Write access to the folder matters only when the key is missing, because a run writes the
    // key only in that case.
    if (!userAgentKey && ::access(exeDir_.c_str(), W_OK) != 0)
      Error("config.ini",
            "has no UserAgent key and the folder is not writable: a run adds the "
            "key at start and stops when it cannot");

    // A zero or negative Timeout or DefaultSleep is listed as "none". The negative case has
    // already been warned about above.
    Setting("Timeout", timeout > 0 ? std::to_string(timeout) + " ms" : "none");
    Setting("DefaultSleep", defaultSleep_ > 0 ? std::to_string(defaultSleep_) + " ms" : "none");
    Setting("Quit", quit == 1 ? "1 (close after the last step)"
                              : std::to_string(quit) + " (stay open after the last step)");
    Setting("SaveLog",
            saveLog != 0 ? std::to_string(saveLog) + " (log/ files on)" : "0 (terminal only)");
    Setting("LoadEndJS", loadEndJS_.empty() ? "none" : Printable(loadEndJS_));
    std::string ua = userAgent.empty() ? "the browser's own" : Printable(userAgent);
    if (!userAgentKey) ua += " (key missing; a run adds it)";
    Setting("UserAgent", ua);
    CheckProxy(ini);
  }

  // ProxyType and ProxyPort are read twice. ReadIntegerKey gives the warnings, and
  // LoadProxySettings gives the values a run would use. The mode listed is therefore built from
  // the run's own settings.
  void CheckProxy(const IniFile& ini) {
    int32_t type = ReadIntegerKey(ini, kBrowser, "ProxyType", 0);
    int32_t port = ReadIntegerKey(ini, kBrowser, "ProxyPort", 0);
    ProxySettings p = LoadProxySettings(ini);
    std::string scheme = ini.ReadString(kBrowser, "ProxyScheme", "");

    if (type < 0 || type > 4)
      Warn("config.ini",
           "ProxyType " + std::to_string(type) + " is not one of 0-4; no proxy is used");
    if (!scheme.empty() && scheme != "psHTTP" && scheme != "psSOCKS4" && scheme != "psSOCKS5")
      Warn("config.ini", "ProxyScheme " + Quoted(scheme) +
                             " is not psHTTP, psSOCKS4 or psSOCKS5 (letter case counts); "
                             "psHTTP is used");
    if (type == 3 && p.ProxyServer.empty())
      Warn("config.ini",
           "ProxyType 3 (fixed proxy) without a ProxyServer; a run connects directly");
    if (type == 3 && (port <= 0 || port > kMaxPort))
      Warn("config.ini", "ProxyType 3 (fixed proxy) without a ProxyPort of 1-65535");

    ProxyConfig config = ToProxyConfig(p);
    std::string mode = ProxyModeName(type);
    // A type 3 proxy without a server leaves ToProxyConfig off FixedServers, so the listing shows
    // the direct fallback a run would take.
    if (type == 3 && config.ProxyMode != ProxyConfig::Mode::FixedServers) {
      mode = "direct (ProxyType 3 without a ProxyServer)";
    } else if (type == 3) {
      mode += " " + Printable(config.Server);
      if (!p.ProxyUsername.empty()) mode += ", user " + Printable(p.ProxyUsername);
      // The password itself is never shown.
      if (!p.ProxyPassword.empty()) mode += ", password (set)";
    }
    Setting("Proxy", mode);
  }

  // A missing token.txt is allowed. tokens_ then stays empty, and every tag in the script gets an
  // unknown-tag warning.
  void LoadTokens() {
    const std::string path = exeDir_ + "token.txt";
    if (!PathExists(path)) return;
    try {
      tokens_.LoadFromBytes(ReadRegularFile(path));
    } catch (const std::exception& e) {
      // A run stops at start then, before it reads cmd.txt.
      Error("token.txt", std::string("cannot be read (") + e.what() + ")");
    }
  }

  // IndexOfName below zero means no token has that name. There is one warning for each name
  // TagNames returns.
  void WarnUnknownTags(const std::string& where, std::string_view text) {
    for (const auto& name : TagNames(text))
      if (tokens_.IndexOfName(name) < 0)
        Warn(where, "tag <#" + Printable(name) + "> names no token in token.txt; it becomes empty");
  }

  // Warns when the include file cannot run; checks its tags once per file.
  void CheckIncludeFile(const std::string& where, const std::string& name) {
    const std::string path = includeDir_ + name;
    const std::string shown = "include/" + Printable(name);
    if (FolderExists(path)) {
      Warn(where, "include file " + shown + " is a folder; nothing runs");
      return;
    }
    if (!PathExists(path)) {
      Warn(where, "include file " + shown + " does not exist; nothing runs");
      return;
    }
    std::string text;
    try {
      text = JoinLinesCrLf(SplitLines(StripUtf8Bom(ReadRegularFile(path))));
    } catch (const std::exception& e) {
      Warn(where, "include file " + shown + " cannot be read (" + e.what() + "); nothing runs");
      return;
    }
    if (tagsChecked_.insert(path).second) WarnUnknownTags(where + ": " + shown, text);
  }

  // LoadEndJS names a file under include/, and it is checked like an include step.
  void CheckLoadEndJS() {
    if (!loadEndJS_.empty()) CheckIncludeFile("config.ini: LoadEndJS", loadEndJS_);
  }

  // Replaces each tag with its token's value and then trims control characters. For example,
  // "id=<#tok_id>" with the token tok_id=42 gives "id=42".
  std::string Expand(std::string_view text) const {
    return TrimControl(
        ExpandTemplate(text, [this](std::string_view name) { return tokens_.Value(name); }));
  }

  // A cmd.txt that is missing or cannot be read is an error, because a run would play nothing.
  void CheckSteps() {
    const std::string path = exeDir_ + "cmd.txt";
    std::string content;
    try {
      content = ReadRegularFile(path);
    } catch (const std::exception& e) {
      Error("cmd.txt", std::string("cannot be read (") + e.what() + "); a run plays nothing");
      out_ += "Steps: none\n";
      return;
    }
    // The check looks only at the first two bytes. The parse below still reads the file as UTF-8.
    if (content.substr(0, 2) == "\xFF\xFE" || content.substr(0, 2) == "\xFE\xFF")
      Warn("cmd.txt", "is UTF-16 but is read as UTF-8; save it as UTF-8");

    // `lines` comes from the BOM-stripped text, and step.Line indexes it from 1. Steps whose Line
    // is 0 or beyond the end are listed as "auto" or by number but are not checked.
    std::vector<std::string> lines = SplitLines(StripUtf8Bom(content));
    std::vector<Step> steps = ParseCmdText(content, defaultSleep_);
    stepCount_ = steps.size();
    out_ += steps.empty() ? "Steps: none\n" : "Steps (cmd.txt):\n";
    for (const Step& step : steps) {
      ListStep(step);
      if (step.Line > 0 && static_cast<size_t>(step.Line) <= lines.size())
        CheckStep(step, lines[static_cast<size_t>(step.Line) - 1]);
    }
  }

  void ListStep(const Step& step) {
    // snprintf cuts an over-long kind name short rather than writing past `head`. The line number
    // takes 6 columns and the kind 8.
    char head[32];
    std::snprintf(head, sizeof head, "  %6s  %-8s ",
                  step.Line > 0 ? std::to_string(step.Line).c_str() : "auto", KindName(step.Kind));
    std::string text;
    // Sleep steps show their delay. Other steps show their text and, when the text holds tags, the
    // expanded form after "=>".
    if (step.Kind == skSleep) {
      text = std::to_string(step.SleepMs) + " ms";
    } else {
      text = step.Kind == skInclude && step.Text.empty() ? "(no file name)" : Printable(step.Text);
      if (!TagNames(step.Text).empty()) text += "  => " + Printable(Expand(step.Text));
    }
    out_ += head + text + "\n";
  }

  // Sleep steps are judged on the argument as written in cmd.txt, which the parsed SleepMs no
  // longer holds.
  void CheckStep(const Step& step, std::string_view rawLine) {
    const std::string where = LineRef(step.Line);
    if (step.Kind == skSleep) {
      std::string problem = SleepProblem(CommandArgument(rawLine));
      if (!problem.empty()) Warn(where, problem);
      return;
    }
    WarnUnknownTags(where, step.Text);
    // What the runner hands on is the expanded, trimmed text.
    std::string text = Expand(step.Text);
    switch (step.Kind) {
      case skUrl:
        if (std::string problem = UrlProblem(text); !problem.empty())
          Warn(where, "URL " + Quoted(text) + " is not well-formed: " + problem);
        break;
      case skInclude:
        if (text.empty())
          Warn(where, "include without a file name; nothing runs");
        else
          CheckIncludeFile(where, text);
        break;
      case skCallJS:
        if (LooksLikeOtherUrl(step.Text))
          Warn(where, Quoted(step.Text) +
                          " looks like an address but runs as JavaScript; only http:// and "
                          "https:// lines navigate");
        break;
      case skSleep:
        break;
    }
  }

  // Listing and diagnostics are kept apart, so all warnings and errors follow the complete
  // listing. tagsChecked_ holds full include paths.
  std::string exeDir_;
  std::string includeDir_;
  std::string out_;
  std::vector<std::string> diagnostics_;
  int errors_ = 0;
  int warnings_ = 0;
  size_t stepCount_ = 0;
  int32_t defaultSleep_ = 0;
  std::string loadEndJS_;
  TokenList tokens_;
  std::set<std::string> tagsChecked_;
};

}  // namespace

// The directory gets a trailing '/'. For example, "/srv/bot" becomes "/srv/bot/", and an empty
// string becomes "/". Only std::exception is turned into the one-error report.
CheckReport CheckFolder(const std::string& exeDir) {
  std::string dir = exeDir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  try {
    return FolderCheck(dir).Run();
  } catch (const std::exception& e) {
    CheckReport r;
    r.Text = "error: checking " + Printable(dir) + ": " + Printable(e.what()) + "\n";
    r.Errors = 1;
    return r;
  }
}

}  // namespace tolvanek
