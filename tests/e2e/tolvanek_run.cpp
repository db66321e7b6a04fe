/*
 * Helpers for end-to-end runs: a temporary fixture folder, a site server started as a Python
 * child, and RunTolvanek, which runs the program on that folder and collects its exit status,
 * standard error and leftover browser processes. RunTolvanek forks the program into its own
 * process group with stderr sent to a file in the folder, polls for exit against a deadline, kills
 * the whole group when it is passed, and then looks for processes whose command line names the
 * folder's cef/ subfolder. Log, LogTexts and WaitForLog read the log files the program writes
 * under log/.
 */
#include "tolvanek_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tolvanek::e2e {

namespace fs = std::filesystem;

FixtureFolder::FixtureFolder() {
  // mkdtemp rewrites the six X's in place, so the template has to be a writable array.
  char tmpl[] = "/tmp/tolvanek-e2e-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

FixtureFolder::~FixtureFolder() {
  std::error_code ec;
  // Setting TOLVANEK_KEEP_FIXTURES to any value keeps the folder; errors go into ec so the
  // destructor never throws.
  if (!std::getenv("TOLVANEK_KEEP_FIXTURES")) fs::remove_all(path_, ec);
}

void FixtureFolder::Write(const std::string& name, const std::string& content) const {
  // The name may hold subfolders, such as "include/le.js", which are created first.
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  // The temporary stream is flushed and closed at the end of the statement, so a Read right after
  // sees the content; binary mode keeps "\r\n" unchanged.
  std::ofstream(p, std::ios::binary) << content;
}

std::string FixtureFolder::Read(const std::string& name) const {
  // A missing file gives an empty string.
  std::ifstream in(fs::path(path_) / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FixtureFolder::Exists(const std::string& name) const {
  return fs::exists(fs::path(path_) / name);
}

std::string FixtureFolder::Log() const {
  std::error_code ec;
  std::string all;
  // With ec, a missing log folder yields an empty string instead of an exception.
  for (auto& e : fs::directory_iterator(fs::path(path_) / "log", ec)) {
    // Only .txt files with an eight-character stem are read, concatenated in directory order.
    if (e.path().extension() == ".txt" && e.path().stem().string().size() == 8)
      all += Read("log/" + e.path().filename().string());
  }
  return all;
}

SiteServer::SiteServer(const std::string& folder) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::string script = std::string(TOLVANEK_SOURCE_DIR) + "/tests/e2e/server.py";
    ::execlp("python3", "python3", script.c_str(), folder.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  // Reads the port line up to a newline or end of file, with no time-out.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // An empty or non-numeric line gives 0 and the start counts as failed.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the test server did not start");
}

SiteServer::~SiteServer() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string SiteServer::Url(const std::string& path, const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

RunResult RunTolvanek(const FixtureFolder& folder, const RunOptions& options) {
  RunResult r;
  std::string errPath = folder.Path() + "/.stderr";
  pid_t pid = ::fork();
  // Child and parent both call setpgid so the group exists whichever runs first; killing -pid
  // later reaches every process still in that group.
  if (pid == 0) {
    ::setpgid(0, 0);
    // Stderr goes to .stderr in the folder so the parent can read it after exit; stdin and stdout
    // go to /dev/null.
    int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    // The folder is always the last argument, after --headless and ExtraArgs.
    std::vector<std::string> args = {TOLVANEK_EXE};
    if (options.Headless) args.push_back("--headless");
    for (auto& a : options.ExtraArgs) args.push_back(a);
    args.push_back(folder.Path());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // putenv keeps the pointers, not copies; options stays alive until execv replaces the image.
    for (auto& e : options.Env) ::putenv(const_cast<char*>(e.c_str()));
    ::execv(TOLVANEK_EXE, argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  if (options.WhileRunning) options.WhileRunning(pid);
  // The deadline starts after WhileRunning returns, so time spent in the callback is not counted.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.TimeoutMs);
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The whole group is killed, then the pid itself, and the blocking waitpid fills status for
      // the exit code.
      r.TimedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A death by signal becomes 128 plus the signal, e.g. SIGKILL (9) gives 137.
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Stderr = folder.Read(".stderr");
  // Give browser processes a moment to follow their parent out.
  for (int i = 0; options.CheckLeftovers && i < 50; ++i) {
    // Up to 50 checks 100 ms apart, about five seconds; processes still found are killed but stay
    // listed in LeftoverBrowsers.
    r.LeftoverBrowsers = ProcessesMentioning(folder.Path() + "/cef/");
    if (r.LeftoverBrowsers.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& p : r.LeftoverBrowsers) ::kill(std::stoi(p), SIGKILL);
  return r;
}

std::vector<std::string> ProcessesMentioning(const std::string& text) {
  std::vector<std::string> pids;
  DIR* d = ::opendir("/proc");
  if (!d) return pids;
  std::string self = std::to_string(::getpid());
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only all-digit entries of /proc are processes; the caller itself is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == self) continue;
    // Arguments in cmdline are separated by NUL bytes, so a text without NUL is matched inside one
    // argument.
    std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cmd = ss.str();
    if (cmd.find(text) == std::string::npos) continue;
    // A zombie is already gone as far as resources go, but still counts:
    // it means nobody reaped it.
    pids.push_back(name);
  }
  ::closedir(d);
  return pids;
}

std::vector<std::string> LogTexts(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "yyyy/mm/dd hh:nn:ss:zzz " is 24 characters.
    out.push_back(line.size() >= 24 ? line.substr(24) : line);
  }
  return out;
}

// The log is checked at least once even when ms is 0, then every 50 ms until the deadline.
bool WaitForLog(const FixtureFolder& folder, const std::string& text, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (folder.Log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string DownloadBytes(size_t size) {
  std::string s(size, '\0');
  // The pattern repeats every 251 bytes: byte 251 is 0 and byte 300 is 49.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

}  // namespace tolvanek::e2e
