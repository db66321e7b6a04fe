// Files page script downloads with external.DownloadFile: what the page's
// session sends along (cookies, proxy credentials), what a broken download
// leaves behind, and that the page itself is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "test_server.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

// Names of the files in a folder of the fixture (none when it is missing).
std::vector<std::string> FilesIn(const FixtureFolder& f, const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(f / folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

std::string Download(const std::string& url, const std::string& path) {
  return "external.DownloadFile(" + Quoted(url) + ", " + Quoted(path) + ")\n";
}

class DownloadsTest : public ::testing::Test {
 protected:
  DownloadsTest() {
    site.Write("page.html", "<!doctype html><title>Page</title><p>Hello</p>");
    f.Write("config.ini", "[Browser]\r\nQuit=1\r\nSaveLog=1\r\n");
  }
  FixtureFolder site;
  FixtureFolder f;
};

TEST_F(DownloadsTest, ALargeCookieProtectedFileArrivesWholeAndThePageStaysWhereItWas) {
  test::TestServer server(site.Path());
  const size_t size = 12 * 1000 * 1000 + 7;
  std::string url = server.Url("/download/big.bin?size=" + std::to_string(size) + "&cookie=dl=ok");
  f.Write("cmd.txt", server.Url("/page.html") +
                         "\n"
                         "document.cookie = 'dl=ok; path=/'\n" +
                         Download(url, "big.bin") +
                         "external.SetGlobalVar('tok_where', location.pathname + ' ' + "
                         "document.title + ' ' + document.body.children.length)\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(f.Log().find("Error"), std::string::npos) << f.Log();
  EXPECT_TRUE(f.Read("out/big.bin") == DownloadBytes(size))
      << "the file differs from what was sent";
  EXPECT_NE(f.Read("token.txt").find("tok_where=/page.html Page 1"), std::string::npos)
      << f.Read("token.txt");
  auto requests = server.Requests();
  std::string line = "GET " + url.substr(url.find("/download/"));
  EXPECT_EQ(std::count(requests.begin(), requests.end(), line), 1);
  EXPECT_EQ(FilesIn(f, "out"), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(FilesIn(f, "cef/downloads").empty());
}

TEST_F(DownloadsTest, AFailedDownloadIsLoggedAndLeavesNoFileBehind) {
  test::TestServer server(site.Path());
  struct Case {
    std::string Url;
    std::string Target;
  };
  const Case cases[] = {
      {server.Url("/download/cut.bin?size=3000000&cut=1000000"), "cut.bin"},
      {server.Url("/download/missing.bin?size=1000&status=404"), "missing.bin"},
      {server.Url("/download/secret.bin?size=1000&cookie=dl=never"), "secret.bin"},
      {"http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/x.bin", "refused.bin"},
  };
  std::string cmd = server.Url("/page.html") + "\n";
  for (const Case& c : cases) cmd += Download(c.Url, c.Target);
  // A later download may have the name a failed one would have had.
  cmd += Download(server.Url("/download/ok.bin?size=2000"), "cut.bin");
  f.Write("cmd.txt", cmd);

  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  std::string log = f.Log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    EXPECT_NE(log.find("BeginDownload - Error downloading " + c.Url + ": "), std::string::npos)
        << log;
  }
  EXPECT_EQ(f.Read("out/cut.bin"), DownloadBytes(2000));
  EXPECT_EQ(FilesIn(f, "out"), std::vector<std::string>{"cut.bin"});
  EXPECT_TRUE(FilesIn(f, "cef/downloads").empty());
}

TEST_F(DownloadsTest, AProxyThatAsksForCredentialsGetsThemForDownloadsToo) {
  test::TestServer proxy(site.Path(), {"--proxy-auth", "dluser:pw-Secret"});
  f.Write("config.ini",
          "[Browser]\r\nQuit=1\r\nSaveLog=1\r\nProxyType=3\r\n"
          "ProxyServer=127.0.0.1\r\nProxyPort=" +
              std::to_string(proxy.Port()) +
              "\r\nProxyUsername=dluser\r\nProxyPassword=pw-Secret\r\n");
  // Nothing listens on this address: only the proxy can answer.
  std::string base = "http://localhost:" + std::to_string(test::ClosedPort());
  std::string url = base + "/download/p.bin?size=1500000";
  // The download is the first request through the proxy: no credentials
  // are cached yet.
  f.Write("cmd.txt", Download(url, "p.bin"));
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(f.Log().find("Error"), std::string::npos) << f.Log();
  EXPECT_TRUE(f.Read("out/p.bin") == DownloadBytes(1500000));
  auto requests = proxy.Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "GET " + url), requests.end());
}

}  // namespace
}  // namespace tolvanek::e2e
