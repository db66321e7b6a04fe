#include "app/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tolvanek {

int32_t SaveLogEnabled = 0;

namespace {

using Sink = std::function<void(std::string_view)>;

struct LogState {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;  // null: standard error
  int fd = -1;
};

// Built on first use, so logging from anywhere during start-up is safe.
LogState& State() {
  static LogState* state = new LogState;  // never destroyed: logging may outlive exit handlers
  return *state;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void PrintStatus(std::string_view text) {
  std::string line = TerminalSafeText(text);
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

}  // namespace

std::string TerminalSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // CR LF prints as the LF alone
    } else if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      out += '?';  // U+0080..U+009F, which some terminals obey as controls
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string FormatLogLine(std::chrono::system_clock::time_point t, std::string_view text) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = ms / 1000;
  auto milli = ms % 1000;
  if (milli < 0) {
    milli += 1000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm lt{};
  localtime_r(&tt, &lt);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d:%03d ", lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                static_cast<int>(milli));
  std::string line = stamp;
  line.append(text);
  line += "\r\n";
  return line;
}

void SetStatusSink(std::function<void(std::string_view)> sink) {
  auto shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(State().mutex);
  State().sink = std::move(shared);
}

void WriteLog(std::string_view text) noexcept {
  try {
    LogState& s = State();
    std::shared_ptr<const Sink> sink;
    {
      std::lock_guard lock(s.mutex);
      sink = s.sink;
    }
    // Called outside the lock, so a sink may itself log.
    if (sink)
      (*sink)(text);
    else
      PrintStatus(text);

    if (SaveLogEnabled == 0) return;
    std::string line = FormatLogLine(std::chrono::system_clock::now(), text);
    std::lock_guard lock(s.mutex);
    // One write to an O_APPEND descriptor: the line lands whole at the
    // file's end at that moment, even when other writers share the file.
    // A short write (disk full) is not continued: the rest could land after
    // another writer's text.
    if (s.fd >= 0)
      while (::write(s.fd, line.data(), line.size()) < 0 && errno == EINTR) {
      }
  } catch (...) {
    // The log never fails its caller.
  }
}

void OpenLogFile(const std::string& logDir) {
  std::string dir = logDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.txt", lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday);
  std::string path = dir + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("opening log file " + path + ": " + std::strerror(errno));
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
}

void CloseLogFileForTests() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

}  // namespace tolvanek
