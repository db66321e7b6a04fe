// Files page script downloads with external.DownloadFile: what the page's
// session sends along (cookies, proxy credentials), what a broken download
// leaves behind, and that the page itself is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "run_record.h"
#include "test_server.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

// Names of the files in a folder of the fixture (none when it is missing).
std::vector<std::string> FilesIn(const FixtureFolder& f, const std::string& folder) {
  // The error_code overload returns an end iterator instead of throwing when the folder is
  // missing, so the loop never runs and the result is empty. Sorting makes the comparison with
  // expected vectors independent of directory order.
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

// Counts whole-line matches only; a line that merely contains the text does not count.
size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Milliseconds since the epoch of the first log line holding the text
// (its stamp "yyyy/mm/dd hh:nn:ss:zzz" is local time); -1 when none does.
int64_t LoggedAt(const std::string& log, const std::string& text) {
  // Only the first occurrence is used; searching back from it for the previous newline finds the
  // start of that line, or 0 when it is the first line.
  size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  std::tm tm{};
  int ms = 0;
  // All seven fields of the stamp must parse, or the line counts as unstamped and -1 is returned.
  if (std::sscanf(log.c_str() + start, "%d/%d/%d %d:%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return -1;
  // std::tm counts years from 1900 and months from 0, so the logged year and month are shifted
  // before mktime.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // -1 lets mktime work out daylight saving itself, matching a stamp written in local time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000 + ms;
}

// site is served over HTTP by each test's server and f is the run's folder. Quit=1 ends the run
// after the script, and SaveLog=1 makes f.Log() available to the checks.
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
  // 12,000,007 bytes, compared byte for byte with DownloadBytes(size) below.
  const size_t size = 12 * 1000 * 1000 + 7;
  // The cookie parameter names dl=ok, the same cookie the script sets on the page before it
  // downloads.
  std::string url = server.Url("/download/big.bin?size=" + std::to_string(size) + "&cookie=dl=ok");
  // Order matters: the page loads, the cookie is set, the download runs, and only then is the
  // page's state recorded.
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
  // Expected is pathname /page.html, title Page and one body child (the single <p>). This shows
  // that the download did not navigate or change the tab.
  EXPECT_NE(f.Read("token.txt").find("tok_where=/page.html Page 1"), std::string::npos)
      << f.Read("token.txt");
  auto requests = server.Requests();
  // The expected request line is built from the path and query of url, and it must appear exactly
  // once, so the file was fetched in a single request.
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
  // Four different failures: a transfer cut mid-way, a 404, a cookie value that the page never
  // set, and a port where nothing listens.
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
  // Each failure must log its own URL followed by ": " and a reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    EXPECT_NE(log.find("BeginDownload - Error downloading " + c.Url + ": "), std::string::npos)
        << log;
  }
  // cut.bin holds the 2000 bytes of ok.bin, not what remained of the cut transfer.
  EXPECT_EQ(f.Read("out/cut.bin"), DownloadBytes(2000));
  EXPECT_EQ(FilesIn(f, "out"), std::vector<std::string>{"cut.bin"});
  EXPECT_TRUE(FilesIn(f, "cef/downloads").empty());
}

TEST_F(DownloadsTest, AProxyThatAsksForCredentialsGetsThemForDownloadsToo) {
  // The proxy demands exactly the credentials that config.ini gives it below.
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

// Three downloads to same.bin must be named same.bin, same (2).bin and same (3).bin, in script
// order.
TEST_F(DownloadsTest, DownloadsToOneNameAreSummedUpAndLoggedUnderTheNamesTheyGot) {
  test::TestServer server(site.Path());
  site.Write("shown.txt", "a page the browser shows");
  std::string u1 = server.Url("/download/same.bin?size=3000");
  std::string u2 = server.Url("/download/same.bin?size=2000");
  // Shown rather than saved: fetched instead of through the tab.
  std::string u3 = server.Url("/shown.txt");
  f.Write("cmd.txt", server.Url("/page.html") + "\n" + Download(u1, "same.bin") +
                         Download(u2, "same.bin") + Download(u3, "same.bin"));
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(f.Read("out/same.bin"), DownloadBytes(3000));
  EXPECT_EQ(f.Read("out/same (2).bin"), DownloadBytes(2000));
  EXPECT_EQ(f.Read("out/same (3).bin"), "a page the browser shows");
  auto runs = RunRecords(f);
  ASSERT_EQ(runs.size(), 1u);
  // files_written lists absolute paths in the order the files were written.
  const std::string out = f.Path() + "/out/";
  EXPECT_EQ(
      runs[0].Json.value("files_written", std::vector<std::string>()),
      (std::vector<std::string>{out + "same.bin", out + "same (2).bin", out + "same (3).bin"}))
      << runs[0].Json.dump();
  EXPECT_NE(SummaryPart(r.Stderr).find("3 files written"), std::string::npos) << r.Stderr;
  // Each download logs that it begins, once, whichever way it went.
  auto lines = LogTexts(f.Log());
  EXPECT_EQ(CountOf(lines, "Chromium1BeforeDownload"), 3u) << f.Log();
  EXPECT_EQ(f.Log().find("Error"), std::string::npos) << f.Log();
}

TEST_F(DownloadsTest, ADownloadCutOffByTheCloseIsReportedBeforeTheSummaryAndLeavesNothing) {
  test::TestServer server(site.Path());
  // About 200 s at this rate: far longer than the close waits.
  std::string url = server.Url("/download/slow.bin?size=4000000&rate=20000");
  f.Write("cmd.txt", server.Url("/page.html") + "\nexternal.DownloadFile(" + Quoted(url) +
                         ", 'slow.bin'); external.Quit()\n");
  RunOptions options;
  // 100 s leaves room for the wait of over 50 s checked below, so a close that waits its full time
  // is not mistaken for a hang.
  options.TimeoutMs = 100000;
  auto begun = std::chrono::steady_clock::now();
  RunResult r = RunTolvanek(f, options);
  auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_FALSE(r.TimedOut) << r.Stderr;
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // The close gave it its time before it gave up.
  EXPECT_GT(took, std::chrono::seconds(50));
  std::string log = f.Log();
  auto lines = LogTexts(log);
  const std::string line =
      "BeginDownload - Error " + url + ": not finished when the program closed";
  EXPECT_EQ(CountOf(lines, line), 1u) << log;
  // rfind(..., 0) == 0 is a prefix test; exactly one BeginDownload line means the cut-off is not
  // reported a second time as some other error.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("BeginDownload", 0) == 0; }),
            1)
      << log;
  EXPECT_EQ(CountOf(lines, "Chromium1BeforeDownload"), 1u) << log;
  // Reported before the run was summed up.
  auto runs = RunRecords(f);
  ASSERT_EQ(runs.size(), 1u);
  auto started = IsoMillis(runs[0].Json.value("started", std::string()));
  ASSERT_TRUE(started);
  // The summary time is started plus elapsed_ms. For example, a start at T with elapsed_ms 60000
  // gives T+60000.
  int64_t summedUp = *started + runs[0].Json.value("elapsed_ms", int64_t{0});
  int64_t reported = LoggedAt(log, line);
  ASSERT_GT(reported, 0) << log;
  // The report may be at most 5 ms after the summary time, which allows for the two clocks being
  // read at millisecond resolution.
  EXPECT_LE(reported, summedUp + 5) << log;
  EXPECT_TRUE(runs[0].Json.value("files_written", std::vector<std::string>()).empty());
  EXPECT_NE(SummaryPart(r.Stderr).find("0 files written"), std::string::npos) << r.Stderr;
  // Nothing partial, under its name or beside it.
  EXPECT_TRUE(FilesIn(f, "out").empty()) << FilesIn(f, "out").size();
  EXPECT_TRUE(FilesIn(f, "cef/downloads").empty());
}

}  // namespace
}  // namespace tolvanek::e2e
