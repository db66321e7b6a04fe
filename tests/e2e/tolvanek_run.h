// Runs the real tolvanek program on a fixture folder and collects what it
// leaves behind: exit code, standard error, the day's log, files.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvanek::e2e {

// A fresh folder under /tmp, removed at the end.
class FixtureFolder {
 public:
  FixtureFolder();
  ~FixtureFolder();
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The day's log file (log/yyyymmdd.txt), empty when there is none.
  std::string Log() const;

 private:
  std::string path_;
};

struct RunResult {
  int ExitCode = -1;  // 128 + signal when it died of a signal
  bool TimedOut = false;
  std::string Stderr;
  std::vector<std::string> LeftoverBrowsers;  // pids of browser processes still alive
};

struct RunOptions {
  int TimeoutMs = 60000;
  // Without it the program picks a window when a display exists.
  bool Headless = true;
  std::vector<std::string> ExtraArgs;
  // Extra NAME=VALUE entries for the environment (replacing existing ones).
  std::vector<std::string> Env;
  // Look for (and kill) browser processes of the folder after the run.
  bool CheckLeftovers = true;
  // Called once the program runs, with its pid (to send signals).
  std::function<void(pid_t)> WhileRunning;
};

// The local HTTP server (tests/e2e/server.py) serving a folder on
// 127.0.0.1; it ends with this object.
class SiteServer {
 public:
  explicit SiteServer(const std::string& folder);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;
  int Port() const { return port_; }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

RunResult RunTolvanek(const FixtureFolder& folder, const RunOptions& options = {});

// Pids of processes whose command line mentions the text (e.g. the fixture's
// profile folder), excluding the caller.
std::vector<std::string> ProcessesMentioning(const std::string& text);

// What the test server sends for /download/NAME?size=N: byte i is i % 251.
std::string DownloadBytes(size_t size);

// Lines of the log without their time stamps.
std::vector<std::string> LogTexts(const std::string& log);

// Waits until the folder's log shows the text (the program has got that
// far); false when it did not within ms.
bool WaitForLog(const FixtureFolder& folder, const std::string& text, int ms = 30000);

}  // namespace tolvanek::e2e
