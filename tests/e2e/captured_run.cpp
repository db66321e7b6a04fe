/*
 * Test helper that runs the program under test with stdin on /dev/null, stdout on a pipe, and
 * stderr on either a pipe or a raw pseudo-terminal, and collects both outputs. A poll loop reads
 * both streams until the child has exited and its output has drained. If the time-out passes
 * first, it kills the child's process group. TerminalScreen replays the captured bytes the way a
 * terminal would, giving the visible lines.
 */
#include "captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tolvanek::e2e {

namespace {

// After the program has exited, how long output still in flight is awaited.
constexpr int kDrainMs = 500;

// Reads what is there; false once the other side is gone (EOF, or EIO from
// a terminal whose last writer closed it).
bool ReadSome(int fd, std::string& into) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  // EINTR and EAGAIN mean the read should be tried again, so the stream stays open; EOF or any
  // other error ends it.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

CapturedRun RunCaptured(const CaptureOptions& options) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int errRead = -1, errWrite = -1;
  if (options.StderrOnTerminal) {
    struct winsize ws {};
    // The column count gives the program a terminal width to lay its output out against.
    ws.ws_col = static_cast<unsigned short>(options.TerminalColumns);
    ws.ws_row = 40;
    if (::openpty(&errRead, &errWrite, nullptr, nullptr, &ws) != 0)
      throw std::runtime_error("openpty failed");
    // Raw output: the test sees exactly the bytes the program wrote.
    struct termios t {};
    ::tcgetattr(errWrite, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(errWrite, TCSANOW, &t);
    ::fcntl(errRead, F_SETFD, FD_CLOEXEC);
    ::fcntl(errWrite, F_SETFD, FD_CLOEXEC);
  } else {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    errRead = err[0];
    errWrite = err[1];
  }

  // The child is placed in its own process group, so that killing the group also reaches any
  // processes it starts.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // With stdin on /dev/null, the program can never block waiting for input.
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(errWrite, 2);
    // argv[0] is the executable path, followed by the test's own arguments.
    std::vector<std::string> args = {TOLVANEK_EXE};
    args.insert(args.end(), options.Args.begin(), options.Args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(TOLVANEK_EXE, argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out[1]);
  ::close(errWrite);

  CapturedRun r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {errRead, POLLIN, 0}};
  std::string* into[2] = {&r.Stdout, &r.Stderr};
  bool open[2] = {true, true};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.TimeoutMs);
  std::chrono::steady_clock::time_point drainUntil{};
  bool exited = false;
  int status = 0;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    // WNOHANG checks for exit without blocking. Once the child is reaped, output still buffered in
    // the pipes gets kDrainMs more to arrive.
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      drainUntil = now + std::chrono::milliseconds(kDrainMs);
    }
    // The loop ends when both streams have closed or the drain window is over, whichever comes
    // first.
    if (exited && (now > drainUntil || (!open[0] && !open[1]))) break;
    // Killing the group with -pid also ends children the program started, which could otherwise
    // keep the pipes open.
    if (!exited && now > deadline) {
      r.TimedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      exited = true;
      drainUntil = now + std::chrono::milliseconds(kDrainMs);
    }
    for (pollfd& p : fds) p.revents = 0;
    ::poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR lead to a read as well, so the read that returns EOF or EIO marks the
      // stream closed.
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!ReadSome(fds[i].fd, *into[i])) {
        open[i] = false;
        // poll ignores entries with a negative fd.
        fds[i].fd = -1;
      }
    }
  }
  ::close(out[0]);
  ::close(errRead);
  // A death by signal is reported the way a shell does it; SIGKILL (9), for example, gives 137.
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Only CR, LF and the erase-line sequence are interpreted; every other byte, including the bytes
// of other escape sequences, is placed as text.
std::vector<std::string> TerminalScreen(const std::string& bytes) {
  std::vector<std::string> screen;
  std::string line;
  size_t col = 0;
  auto put = [&](char c) {
    // Writing past the end pads the line with spaces first. Example: "abc", then CR, then "X"
    // leaves the line as "Xbc".
    if (line.size() <= col) line.resize(col, ' ');
    if (col < line.size())
      line[col] = c;
    else
      line += c;
    ++col;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      // A terminal in its usual mode turns LF into CR LF.
      screen.push_back(line);
      line.clear();
      col = 0;
    } else if (bytes.compare(i, 4, "\x1b[2K") == 0) {
      line.clear();
      i += 3;
    } else {
      put(c);
    }
  }
  // A final line without an LF is kept unless it is empty.
  if (!line.empty()) screen.push_back(line);
  return screen;
}

}  // namespace tolvanek::e2e
