// Faults from outside while a run works: a crashing page, termination in the
// middle of writing a file, folders that cannot be written, a full disk.
// Whatever happens, token.txt and config.ini stay whole, a file under its
// final name is complete, and no browser of the run is left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kTokens = "\xEF\xBB\xBFtok_keep=1\r\n";
const std::string kIni = "[Browser]\r\nSaveLog=1\r\nUserAgent=\r\n";

// A page long enough that printing it takes a noticeable while.
std::string LongPage() {
  std::string html = "<!doctype html><title>long</title><table>";
  for (int i = 0; i < 3000; ++i)
    html += "<tr><td>row " + std::to_string(i) + "</td><td>" + std::string(60, 'x') +
            "</td><td style='color:#" + std::to_string(100 + i % 800) + "'>cell</td></tr>";
  return html + "</table>";
}

// Names in the folder that only a file still being written carries.
std::vector<std::string> TemporaryNames(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    std::string rel = e.path().lexically_relative(folder).string();
    if (rel.rfind("cef", 0) == 0) continue;  // the browser's own staging and profile
    if (name.find(".tmp-") != std::string::npos || name.find(".part-") != std::string::npos ||
        name.find(".crdownload") != std::string::npos)
      found.push_back(rel);
  }
  return found;
}

// Pids of the renderer processes of the fixture's browser.
std::vector<std::string> Renderers(const FixtureFolder& f) {
  std::vector<std::string> found;
  for (const std::string& pid : ProcessesMentioning(f.Path() + "/cef/User Data")) {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find("--type=renderer") != std::string::npos) found.push_back(pid);
  }
  return found;
}

bool IsCompletePdf(const std::string& bytes) {
  if (bytes.rfind("%PDF-", 0) != 0) return false;
  size_t end = bytes.rfind("%%EOF");
  return end != std::string::npos && bytes.size() - end <= 7;
}

// config.ini after a run: the lines it had are all still there, in order.
void ExpectIniKept(const FixtureFolder& f, const std::string& before) {
  std::string now = f.Read("config.ini");
  EXPECT_EQ(now.substr(0, before.size()), before) << now;
}

// A file system mounted over a folder for one test, unmounted when the object
// goes, also when the test fails. Null when this user may not mount.
class Mount {
 public:
  static std::unique_ptr<Mount> Tmpfs(const std::string& at, const std::string& size) {
    std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
    return std::unique_ptr<Mount>(new Mount(at));
  }
  static std::unique_ptr<Mount> ReadOnly(const std::string& at) {
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
    auto m = std::unique_ptr<Mount>(new Mount(at));
    if (::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return nullptr;
    return m;
  }
  ~Mount() { ::umount2(at_.c_str(), MNT_DETACH); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  explicit Mount(std::string at) : at_(std::move(at)) {}
  std::string at_;
};

// ---------------------------------------------------------------- crash

// The page's renderer dies under the run (as it does when it crashes): page
// URLs cannot reach the browser's crash pages, so the test kills it.
TEST(FaultInjection, RendererCrashEndsTheRunWithAnErrorAndSavesTokens) {
  FixtureFolder f, site;
  site.Write("page.html", "<!doctype html><title>p</title><p>page</p>");
  SiteServer server(site.Path());
  f.Write("config.ini", kIni);
  f.Write("token.txt", kTokens);
  f.Write("cmd.txt",
          server.Url("/page.html") + "\nexternal.SetGlobalVar('tok_new', '2')\nsleep 60000\n");
  RunOptions o;
  o.WhileRunning = [&](pid_t) {
    ASSERT_TRUE(WaitForLog(f, "Advance - sleep=60000"));
    std::vector<std::string> renderers = Renderers(f);
    ASSERT_FALSE(renderers.empty());
    for (const std::string& pid : renderers) ::kill(std::stoi(pid), SIGKILL);
  };
  RunResult r = RunTolvanek(f, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_NE(f.Log().find("Chromium1RendererGone - Error "), std::string::npos) << f.Log();
  EXPECT_EQ(f.Read("token.txt"), kTokens + "tok_new=2\r\n");
  ExpectIniKept(f, kIni);
  EXPECT_NE(f.Read("config.ini").find("[Position]"), std::string::npos);
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

// ------------------------------------------------- termination mid-write

TEST(FaultInjection, TerminationWhilePrintingFinishesThePdfFirst) {
  FixtureFolder f, site;
  site.Write("long.html", LongPage());
  SiteServer server(site.Path());
  f.Write("config.ini", kIni);
  f.Write("token.txt", kTokens);
  f.Write("cmd.txt", server.Url("/long.html") + "\nexternal.SaveToPDF('long')\nsleep 60000\n");
  RunOptions o;
  o.WhileRunning = [&](pid_t pid) {
    // out/ is made just before the browser is asked to print.
    for (int i = 0; i < 600 && !f.Exists("out"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(f.Exists("out"));
    ::kill(pid, SIGTERM);
  };
  RunResult r = RunTolvanek(f, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_TRUE(IsCompletePdf(f.Read("out/long.pdf"))) << f.Read("out/long.pdf").size();
  EXPECT_EQ(TemporaryNames(f.Path()), std::vector<std::string>{});
  EXPECT_EQ(f.Read("token.txt"), kTokens);
  ExpectIniKept(f, kIni);
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

// One signal lets the download finish; a second one ends at once and leaves
// no part of it under any name outside the browser's staging folder.
TEST(FaultInjection, TerminationDuringADownload) {
  const size_t size = 300000;
  struct Case {
    const char* name;
    int signals;
    int exitCode;
    bool fileKept;
  } cases[] = {{"one signal", 1, 0, true}, {"two signals", 2, 130, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureFolder f, site;
    site.Write("page.html", "<!doctype html><title>p</title><p>page</p>");
    SiteServer server(site.Path());
    f.Write("config.ini", kIni);
    f.Write("token.txt", kTokens);
    std::string url =
        server.Url("/download/slow.bin?size=" + std::to_string(size) + "&rate=100000");
    f.Write("cmd.txt", server.Url("/page.html") + "\nexternal.DownloadFile('" + url +
                           "', 'slow.bin')\nsleep 60000\n");
    RunOptions o;
    o.TimeoutMs = 40000;
    o.WhileRunning = [&](pid_t pid) {
      ASSERT_TRUE(WaitForLog(f, "Advance - CallJS=external.DownloadFile"));
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      for (int i = 0; i < c.signals; ++i) {
        ::kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    };
    RunResult r = RunTolvanek(f, o);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.exitCode) << r.Stderr;
    if (c.fileKept) {
      EXPECT_TRUE(f.Read("out/slow.bin") == DownloadBytes(size)) << f.Read("out/slow.bin").size();
    } else {
      EXPECT_FALSE(f.Exists("out/slow.bin"));
    }
    EXPECT_EQ(TemporaryNames(f.Path()), std::vector<std::string>{});
    EXPECT_EQ(f.Read("token.txt"), kTokens);
    ExpectIniKept(f, kIni);
    EXPECT_TRUE(r.LeftoverBrowsers.empty());
  }
}

// ------------------------------------------------- folders not writable

// out/ and log/ cannot take files: a file stands where the folder should be,
// or the folder is mounted read-only. Every failed save says so on standard
// error (the log cannot take it), the run goes on and ends normally.
TEST(FaultInjection, UnwritableOutAndLogFolders) {
  enum class Block { FileInTheWay, ReadOnlyMount };
  for (Block block : {Block::FileInTheWay, Block::ReadOnlyMount}) {
    SCOPED_TRACE(block == Block::FileInTheWay ? "file in the way" : "read-only mount");
    FixtureFolder f, site;
    site.Write("page.html", "<!doctype html><title>p</title><p>page</p>");
    SiteServer server(site.Path());
    std::vector<std::unique_ptr<Mount>> mounts;
    if (block == Block::FileInTheWay) {
      f.Write("out", "not a folder");
      f.Write("log", "not a folder");
    } else {
      f.Write("out/old.pdf", "old");
      f.Write("log/keep.txt", "old");
      for (const char* folder : {"out", "log"}) {
        mounts.push_back(Mount::ReadOnly(f / folder));
        if (!mounts.back()) GTEST_SKIP() << "mounting is not permitted: " << std::strerror(errno);
      }
    }
    f.Write("config.ini", "[Browser]\r\nSaveLog=1\r\nQuit=1\r\nUserAgent=\r\n");
    f.Write("token.txt", kTokens);
    f.Write("cmd.txt", server.Url("/page.html") +
                           "\nexternal.SetGlobalVar('tok_new', '2')\n"
                           "external.SaveToPDF('p')\nexternal.SaveToPNG('s')\n"
                           "external.DownloadFile('" +
                           server.Url("/download/d.bin?size=1000") + "', 'd.bin')\n");
    RunOptions o;
    o.TimeoutMs = 40000;
    RunResult r = RunTolvanek(f, o);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    for (const char* line : {"TForm1 - Error ", "SavePageToPDF - Error ", "SavePageToPNG - Error ",
                             "BeginDownload - Error ", "WriteRunSummary - Error "})
      EXPECT_NE(r.Stderr.find(line), std::string::npos) << line << "\n" << r.Stderr;
    if (block == Block::FileInTheWay) {
      EXPECT_EQ(f.Read("out"), "not a folder");
      EXPECT_EQ(f.Read("log"), "not a folder");
    } else {
      EXPECT_EQ(f.Read("out/old.pdf"), "old");
      EXPECT_EQ(f.Read("log/keep.txt"), "old");
      mounts.clear();
      std::vector<std::string> inOut;
      for (auto& e : fs::directory_iterator(f / "out")) inOut.push_back(e.path().filename());
      EXPECT_EQ(inOut, std::vector<std::string>{"old.pdf"});
    }
    EXPECT_EQ(f.Read("token.txt"), kTokens + "tok_new=2\r\n");
    EXPECT_NE(f.Read("config.ini").find("[Position]"), std::string::npos);
    EXPECT_TRUE(r.LeftoverBrowsers.empty());
  }
}

// ------------------------------------------------------------ full disk

// Fills the folder's file system up to the given room; false when there is
// less than that already.
bool FillDisk(const FixtureFolder& f, size_t leave) {
  struct statvfs sv {};
  if (::statvfs(f.Path().c_str(), &sv) != 0) return false;
  size_t room = static_cast<size_t>(sv.f_bavail) * sv.f_frsize;
  if (room < leave) return false;
  f.Write("filler", std::string(room - leave, 'f'));
  return true;
}

std::string ManyTokens() {
  std::string tokens = kTokens;
  for (int i = 0; tokens.size() < 400000; ++i)
    tokens += "tok_" + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
  return tokens;
}

// Little room left: files that do not fit fail with the reason, token.txt
// cannot be replaced at the close and keeps its old content, and the exit
// code says so.
TEST(FaultInjection, FullDiskKeepsOldFilesWhole) {
  FixtureFolder f, site, profile;
  site.Write("page.html", "<!doctype html><title>p</title><p>page</p>");
  SiteServer server(site.Path());
  auto disk = Mount::Tmpfs(f.Path(), "2m");
  if (!disk) GTEST_SKIP() << "mounting is not permitted: " << std::strerror(errno);
  // The browser's profile needs more room than the test leaves; it lives
  // elsewhere.
  fs::create_symlink(profile.Path(), f / "cef");

  const std::string tokens = ManyTokens();
  f.Write("token.txt", tokens);
  const std::string ini = "[Browser]\r\nSaveLog=1\r\nQuit=1\r\nUserAgent=\r\n";
  f.Write("config.ini", ini);
  f.Write("cmd.txt", server.Url("/page.html") +
                         "\nexternal.SetGlobalVar('tok_new', '2')\n"
                         "external.DownloadFile('" +
                         server.Url("/download/d.bin?size=1000000") +
                         "', 'd.bin')\nexternal.SaveToPDF('p')\nexternal.SaveToPNG('s')\n");
  fs::create_directories(f / "out");
  fs::create_directories(f / "log");
  ASSERT_TRUE(FillDisk(f, 150000));

  RunOptions o;
  o.TimeoutMs = 40000;
  RunResult r = RunTolvanek(f, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 3) << r.Stderr;
  EXPECT_NE(r.Stderr.find("BeginDownload - Error "), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("FormClose - Error "), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("No space left on device"), std::string::npos) << r.Stderr;
  EXPECT_EQ(f.Read("token.txt"), tokens);
  ExpectIniKept(f, ini);
  EXPECT_FALSE(f.Exists("out/d.bin"));
  // What fitted is complete.
  if (f.Exists("out/p.pdf")) {
    EXPECT_TRUE(IsCompletePdf(f.Read("out/p.pdf")));
  }
  if (f.Exists("out/s.png")) {
    EXPECT_EQ(f.Read("out/s.png").substr(1, 3), "PNG");
  }
  EXPECT_EQ(TemporaryNames(f.Path()), std::vector<std::string>{});
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

// No room at all, and config.ini lacks the UserAgent key the start adds: the
// run still plays its script with its settings (Quit=1 ends it) and reports
// the files it could not save.
TEST(FaultInjection, FullDiskAtStartStillRunsTheScript) {
  FixtureFolder f, site, profile, elsewhere;
  site.Write("page.html", "<!doctype html><title>p</title><p>page</p>");
  SiteServer server(site.Path());
  auto disk = Mount::Tmpfs(f.Path(), "1m");
  if (!disk) GTEST_SKIP() << "mounting is not permitted: " << std::strerror(errno);
  fs::create_symlink(profile.Path(), f / "cef");
  const std::string ini = "[Browser]\r\nQuit=1\r\n";
  f.Write("config.ini", ini);
  f.Write("token.txt", kTokens);
  // The only trace the run can leave is off the full disk.
  f.Write("cmd.txt", server.Url("/page.html") + "\nexternal.DownloadFile('" +
                         server.Url("/download/d.bin?size=1000") + "', '" + (elsewhere / "d.bin") +
                         "')\n");
  fs::create_directories(f / "log");
  ASSERT_TRUE(FillDisk(f, 0));

  RunOptions o;
  o.TimeoutMs = 40000;
  RunResult r = RunTolvanek(f, o);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(elsewhere.Read("d.bin"), DownloadBytes(1000));
  EXPECT_EQ(f.Read("config.ini"), ini);
  EXPECT_EQ(f.Read("token.txt"), kTokens);
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
}

}  // namespace
}  // namespace tolvanek::e2e
