// The local HTTP server of the end-to-end tests (tests/e2e/server.py) as an
// object: started by the constructor on 127.0.0.1, ended by the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvanek::test {

class TestServer {
 public:
  // Serves the files of `folder` (empty: the current folder); `extraArgs`
  // go before it (for example {"--proxy-auth", "user:secret"}). Throws
  // std::runtime_error when the server does not come up.
  explicit TestServer(const std::string& folder = "", std::vector<std::string> extraArgs = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path. Use UrlOn("localhost", ...) for an
  // address of another site on the same server.
  std::string Url(const std::string& path) const { return UrlOn("127.0.0.1", path); }
  std::string UrlOn(const std::string& host, const std::string& path) const;
  // The request lines the server has received ("GET /x"), oldest first.
  std::vector<std::string> Requests() const;

 private:
  void Stop();

  pid_t pid_ = -1;
  int stdinWrite_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int ClosedPort();

}  // namespace tolvanek::test
