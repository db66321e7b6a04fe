#include "platform/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace tolvanek {
namespace {

// Enough of the child's console output to explain why it did not start.
constexpr size_t kOutputTailBytes = 8 * 1024;
// Without pidfd support the exit is noticed by polling at this interval.
constexpr int kExitPollMs = 100;
// Descriptors handed to the child are first moved at or above this number, so
// that placing them on 0..4 in the child cannot overwrite one another.
constexpr int kHighFd = 10;

UniqueFd DupHigh(int fd) {
  return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, kHighFd));
}

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(pid_t parent, const char* path, char* const* argv, int devNull,
                            int output, int commandRead, int replyWrite, int errorPipe) {
  // Dies with the parent, also when the parent died before this line.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  setpgid(0, 0);

  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);

  if (dup2(devNull, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0 ||
      dup2(commandRead, 3) < 0 || dup2(replyWrite, 4) < 0) {
    int err = errno;
    (void)!write(errorPipe, &err, sizeof err);
    _exit(127);
  }
  // Nothing else of ours leaks into the browser; the error pipe closes on exec.
  if (close_range(5, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 5; fd < 4096; ++fd) {
      if (fd != errorPipe) close(fd);
    }
  }
  execve(path, argv, environ);
  int err = errno;
  (void)!write(errorPipe, &err, sizeof err);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(asio::io_context& io) : io_(io) {}

ChildProcess::~ChildProcess() {
  KillAndReap();
  *alive_ = false;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string& error) {
  if (pid_ > 0) {
    error = "the process was already started";
    return false;
  }
  if (argv.empty() || argv[0].empty()) {
    error = "no program given";
    return false;
  }

  int command[2], reply[2], output[2], errorPipe[2];
  if (pipe2(command, O_CLOEXEC) != 0) {
    error = "creating a pipe: " + ErrnoText(errno);
    return false;
  }
  UniqueFd commandRead(command[0]), commandWrite(command[1]);
  if (pipe2(reply, O_CLOEXEC) != 0) {
    error = "creating a pipe: " + ErrnoText(errno);
    return false;
  }
  UniqueFd replyRead(reply[0]), replyWrite(reply[1]);
  if (pipe2(output, O_CLOEXEC) != 0) {
    error = "creating a pipe: " + ErrnoText(errno);
    return false;
  }
  UniqueFd outputRead(output[0]), outputWrite(output[1]);
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = "creating a pipe: " + ErrnoText(errno);
    return false;
  }
  UniqueFd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
  UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));

  UniqueFd hiDevNull = DupHigh(devNull.Get()), hiOutput = DupHigh(outputWrite.Get()),
           hiCommand = DupHigh(commandRead.Get()), hiReply = DupHigh(replyWrite.Get()),
           hiError = DupHigh(errorWrite.Get());
  if (!hiDevNull.Valid() || !hiOutput.Valid() || !hiCommand.Valid() || !hiReply.Valid() ||
      !hiError.Valid()) {
    error = "preparing the child's descriptors: " + ErrnoText(errno);
    return false;
  }

  // Everything the child needs is built before fork.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = "fork: " + ErrnoText(errno);
    return false;
  }
  if (pid == 0) {
    ExecChild(parent, cargv[0], cargv.data(), hiDevNull.Get(), hiOutput.Get(), hiCommand.Get(),
              hiReply.Get(), hiError.Get());
  }
  // Also set here, so the group exists before any kill below can race the child.
  setpgid(pid, pid);
  pid_ = pid;

  // The child's ends belong to the child now.
  hiDevNull.Reset();
  hiOutput.Reset();
  hiCommand.Reset();
  hiReply.Reset();
  hiError.Reset();
  devNull.Reset();
  outputWrite.Reset();
  commandRead.Reset();
  replyWrite.Reset();
  errorWrite.Reset();

  int childErrno = 0;
  ssize_t n;
  do {
    n = read(errorRead.Get(), &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    status_ = status;
    error = "starting " + argv[0] + ": " + ErrnoText(childErrno);
    return false;
  }

  commandWrite_ = std::move(commandWrite);
  replyRead_ = std::move(replyRead);
  fcntl(outputRead.Get(), F_SETFL, fcntl(outputRead.Get(), F_GETFL) | O_NONBLOCK);
  output_ = std::make_unique<asio::posix::stream_descriptor>(io_, outputRead.Release());
  ReadOutput();
  WatchExit();
  return true;
}

std::string ChildProcess::ExitDescription() const {
  if (!exited_) return "still running";
  if (WIFEXITED(status_)) return "exited with code " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return "was killed by signal " + std::to_string(WTERMSIG(status_));
  return "exited";
}

bool ChildProcess::ExitedCleanly() const {
  return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::string ChildProcess::OutputTail() const {
  return outputTail_;
}

void ChildProcess::Terminate() {
  if (!Running()) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
}

void ChildProcess::Kill() {
  if (!Running()) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

void ChildProcess::KillAndReap() {
  if (!Running()) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  FinishExit(status, false);
}

void ChildProcess::WatchExit() {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  std::weak_ptr<bool> alive = alive_;
  if (fd >= 0) {
    pidfd_ = std::make_unique<asio::posix::stream_descriptor>(io_, fd);
    pidfd_->async_wait(asio::posix::stream_descriptor::wait_read,
                       [this, alive](const asio::error_code& ec) {
                         if (alive.expired() || ec) return;
                         CheckExit();
                       });
    return;
  }
  pollTimer_ = std::make_unique<asio::steady_timer>(io_);
  pollTimer_->expires_after(std::chrono::milliseconds(kExitPollMs));
  pollTimer_->async_wait([this, alive](const asio::error_code& ec) {
    if (alive.expired() || ec) return;
    CheckExit();
    if (Running()) WatchExit();
  });
}

void ChildProcess::CheckExit() {
  if (!Running()) return;
  siginfo_t info{};
  // Look without reaping: while the child is a zombie its pid, and so its
  // group id, cannot be reused, which makes killing the group safe.
  int rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (rc == 0 && info.si_pid == 0) {
    if (pidfd_) WatchExit();  // woken without an exit: wait again
    return;
  }
  int status = 0;
  if (rc == 0) {
    kill(-pid_, SIGKILL);  // helpers that outlived the browser
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  FinishExit(status, true);
}

void ChildProcess::ReadOutput() {
  auto buffer = std::make_shared<std::array<char, 4096>>();
  std::weak_ptr<bool> alive = alive_;
  output_->async_read_some(asio::buffer(*buffer),
                           [this, alive, buffer](const asio::error_code& ec, size_t n) {
                             if (alive.expired()) return;
                             if (n > 0) AppendOutput(buffer->data(), n);
                             if (ec) {
                               output_.reset();
                               return;
                             }
                             ReadOutput();
                           });
}

void ChildProcess::DrainOutput() {
  if (!output_) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(output_->native_handle(), buffer, sizeof buffer);
    if (n > 0) {
      AppendOutput(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

void ChildProcess::AppendOutput(const char* data, size_t size) {
  outputTail_.append(data, size);
  if (outputTail_.size() > kOutputTailBytes) {
    outputTail_.erase(0, outputTail_.size() - kOutputTailBytes);
  }
}

void ChildProcess::FinishExit(int status, bool notify) {
  exited_ = true;
  status_ = status;
  DrainOutput();
  if (pidfd_) {
    asio::error_code ec;
    pidfd_->close(ec);
  }
  if (pollTimer_) pollTimer_->cancel();
  if (notify && OnExit) {
    auto onExit = OnExit;  // the handler may destroy this object
    onExit();
  }
}

}  // namespace tolvanek
