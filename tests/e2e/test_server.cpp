/*
 * Starts the Python test server as a child process, learns its port from the first line the child
 * prints, and stops it again; it also reads the server's request list over plain HTTP and finds a
 * port that refuses connections. The constructor connects two pipes: the write end of the child's
 * stdin is kept for the object's life, and the child's stdout is read only for the port line and
 * then closed. Stop is shared by the destructor and a failed start, and resets its fields so a
 * second call does nothing. UrlOn and Requests rely on the port set by the constructor.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tolvanek::test {
namespace {

// Debian's interpreter starts fast; others on PATH (version managers) may not.
std::string Python() {
  // Uses the fixed path when it is executable; otherwise execvp searches PATH for the bare name.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

constexpr int kStartTimeoutMs = 10000;

// Reads one byte at a time, so nothing past the newline is consumed; on end of file, a read error
// or the time-out it returns whatever it has, possibly empty.
std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Recomputed on each pass so all polls together stay within timeoutMs; clamped to 0 once the
    // deadline has passed.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    // A poll time-out or interruption loops back, and the while condition ends the wait at the
    // deadline.
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

// A plain HTTP GET on 127.0.0.1, answered with the body.
std::string HttpGet(int port, const std::string& path) {
  // HTTP/1.0 without keep-alive lets the server close after answering, so reading to end of file
  // gets the whole response.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(s, req.data(), req.size());
    char buf[4096];
    ssize_t n;
    while ((n = read(s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(s);
  // The body follows the first blank line; a failed connect leaves no header end, so the result is
  // empty.
  size_t body = out.find("\r\n\r\n");
  return body == std::string::npos ? "" : out.substr(body + 4);
}

}  // namespace

TestServer::TestServer(const std::string& folder, std::vector<std::string> extraArgs) {
  std::string script = std::string(TOLVANEK_SOURCE_DIR) + "/tests/e2e/server.py";
  std::vector<std::string> args = {Python(), script};
  for (auto& a : extraArgs) args.push_back(a);
  if (!folder.empty()) args.push_back(folder);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // Both pipes are close-on-exec, so at exec the child keeps only the copies dup2 put on 0 and 1,
  // which dup2 does not mark close-on-exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("test server: pipe failed");
  }
  // Taken before fork so the child can tell that the parent died before prctl took effect.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("test server: fork failed");
  if (pid_ == 0) {
    // The getppid check below covers a parent that exited between fork and this call.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    execvp(argv[0], argv.data());
    // Reached only when exec fails; _exit skips destructors and atexit handlers copied from the
    // parent.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // The server ends when this end closes, also when the test process dies.
  stdinWrite_ = in[1];
  std::string line = ReadLine(out[0], kStartTimeoutMs);
  close(out[0]);
  // An empty or non-numeric line gives 0 and counts as a failed start.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    // A constructor that throws gets no destructor call, so the child is stopped here.
    Stop();
    throw std::runtime_error("test server did not start: " + script);
  }
}

TestServer::~TestServer() {
  Stop();
}

void TestServer::Stop() {
  if (stdinWrite_ >= 0) close(stdinWrite_);
  stdinWrite_ = -1;
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 200 checks 10 ms apart give the server about two seconds to exit after SIGTERM.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the grace time, SIGKILL and a blocking wait reap it.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string TestServer::UrlOn(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

// Splits on '\n'; a last line without a newline is dropped, and a failed fetch gives an empty
// list.
std::vector<std::string> TestServer::Requests() const {
  std::string text = HttpGet(port_, "/_requests");
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the socket
// never listens.
int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);  // nothing listens there now
  return ntohs(a.sin_port);
}

}  // namespace tolvanek::test
