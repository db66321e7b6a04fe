#include "actions/launch_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "actions/command_line.h"
#include "actions/paths.h"

extern char** environ;

namespace tolvanek {

namespace {

// Opening a document or a folder is the desktop's job.
constexpr char kOpener[] = "xdg-open";

bool HasForbidden(const std::string& s) {
  for (char c : s)
    if (IsDisallowedPathChar(c)) return true;
  return false;
}

bool IsRegularFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& p) {
  return IsRegularFile(p) && ::access(p.c_str(), X_OK) == 0;
}

bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// First executable file called `name` in a PATH folder. Empty entries, which
// would mean the current directory, are skipped: a page has no business
// starting whatever lies in the folder Tolvanek happens to run in.
std::optional<std::string> SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (name.empty() || !path) return std::nullopt;
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir.back() == '/' ? dir + name : dir + '/' + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The child changes its working folder before exec, so a relative path must
// be pinned to the current directory first. It also keeps xdg-open from
// reading a name that starts with '-' as an option.
std::string Absolute(const std::string& p) {
  if (!p.empty() && p.front() == '/') return p;
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return p;
  std::string cwd = buf;
  return cwd.back() == '/' ? cwd + p : cwd + '/' + p;
}

// Everything the child needs, prepared before fork: after fork in a
// multi-threaded process only async-signal-safe calls are allowed.
struct SpawnRequest {
  std::string program;  // absolute path
  std::vector<std::string> args;
  std::string workDir;
};

void WriteErrno(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
}

// Runs in the grandchild; never returns.
[[noreturn]] void ExecChild(const char* program, char* const* argv, const char* workDir,
                            int errorFd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  // With our own standard streams closed the error pipe may sit on 0-2,
  // where /dev/null is about to go.
  if (errorFd <= 2) errorFd = ::fcntl(errorFd, F_DUPFD_CLOEXEC, 3);

  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull < 0) {
    WriteErrno(errorFd, errno);
    ::_exit(127);
  }
  for (int fd = 0; fd <= 2; ++fd) ::dup2(devnull, fd);
  if (devnull > 2) ::close(devnull);

  // The browser pipe and any other descriptor of ours must not live on in
  // the started program; the error pipe is close-on-exec already.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit rl {};
    int limit = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < static_cast<rlim_t>(limit))
      limit = static_cast<int>(rl.rlim_cur);
    for (int fd = 3; fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  if (workDir[0] != '\0' && ::chdir(workDir) != 0) {
    // A missing working folder does not stop the program; it keeps ours.
  }
  ::execve(program, argv, environ);
  WriteErrno(errorFd, errno);
  ::_exit(127);
}

bool Spawn(const SpawnRequest& req) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(req.program.c_str()));
  for (const auto& a : req.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return false;

  // Double fork: the middle process exits at once and is reaped here, so the
  // program is adopted by init and no SIGCHLD handling of ours is needed.
  pid_t middle = ::fork();
  if (middle < 0) {
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    return false;
  }
  if (middle == 0) {
    ::close(errorPipe[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      WriteErrno(errorPipe[1], errno);
      ::_exit(1);
    }
    if (grandchild == 0)
      ExecChild(req.program.c_str(), argv.data(), req.workDir.c_str(), errorPipe[1]);
    ::_exit(0);
  }

  ::close(errorPipe[1]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The write end closes on a successful exec; an int arrives when it failed.
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(errorPipe[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  return n == 0;
}

}  // namespace

bool LaunchProgram(const std::string& exename, const std::string& arg, const std::string& exeDir,
                   std::string* error) {
  try {
    if (HasForbidden(exename)) return false;
    // A NUL cannot travel in an argument; cutting the text there would start
    // the program with arguments the page did not give.
    if (arg.find('\0') != std::string::npos) {
      if (error) *error = "the arguments hold a NUL byte";
      return false;
    }
    // Split before anything is looked up: a text the program cannot get as
    // written starts nothing, not even a document.
    std::optional<std::vector<std::string>> args = SplitArguments(arg, error);
    if (!args) return false;

    std::string file = exename;
    if (FolderPart(exename).empty()) file = CombinePath(exeDir, exename);
    if (!IsRegularFile(file)) {
      if (auto found = SearchPath(NamePart(exename))) file = *found;
    }
    if (!Exists(file)) return false;

    SpawnRequest req;
    file = Absolute(file);
    std::string folder = FolderPart(file);
    req.workDir = folder.empty() ? exeDir : folder;
    if (IsExecutableFile(file)) {
      req.program = file;
      req.args = std::move(*args);
    } else {
      auto opener = SearchPath(kOpener);
      if (!opener) return false;
      req.program = *opener;
      req.args = {file};
    }
    return Spawn(req);
  } catch (...) {
    return false;
  }
}

}  // namespace tolvanek
