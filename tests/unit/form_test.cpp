/*
 * Drives TForm1 against a fake browser and a real event loop, inside a fresh temporary folder per
 * test. Each test writes only the config.ini, token.txt and cmd.txt it needs. It builds the form
 * with Make, then steps it through FormShow, the fake's OnAfterCreated and timed loop runs. The
 * status sink copies every status line into log. Tests then check that log, the calls recorded by
 * the fake browser, the files left in the folder and the exit code. Make must run before the loop
 * is run, because it is what routes loop messages to the form.
 */
#include "app/form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/log.h"
#include "fake_browser.h"
#include "platform/base/files.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent test processes, and separate tests, from
    // sharing a folder.
    dir = fs::temp_directory_path() /
          ("tolvanek-form-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a crashed earlier run left under the same name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The lambda captures this, so every status line lands in log for the rest of the test.
    SetStatusSink([this](std::string_view t) { log.emplace_back(t); });
  }
  void TearDown() override {
    // Unhooked first, because the lambda points into this fixture, which is about to be destroyed.
    SetStatusSink(nullptr);
    // The log file is closed before its folder is removed below.
    CloseLogFileForTests();
    // SaveLogEnabled is not a fixture member, so it is put back to 0 here to keep it from carrying
    // into the next test.
    SaveLogEnabled = 0;
    fs::remove_all(dir);
  }
  void Write(const std::string& name, const std::string& content) {
    // Binary mode writes "\r\n" and any other bytes exactly as the test gives them.
    std::ofstream(dir / name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) { return ReadFileBytes((dir / name).string()); }

  std::unique_ptr<TForm1> Make() {
    auto form = std::make_unique<TForm1>(loop, browser, AppPaths::ForFolder(dir.string()),
                                         StartOptions{"/usr/bin/chromium", true, false});
    // The raw pointer stays valid only while the returned form lives, so tests keep form alive
    // through every RunFor.
    loop.OnMessage = [f = form.get()](uint32_t m) { f->Dispatch(m); };
    form->OnClosed = [this] { closed = true; };
    return form;
  }
  // Matches a whole line; tests that only know a line's prefix use rfind(prefix, 0) == 0 instead.
  bool Logged(const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  fs::path dir;
  EventLoop loop;
  FakeBrowser browser;
  std::vector<std::string> log;
  bool closed = false;
};

TEST_F(FormTest, ConstructionReadsEverythingAndCreatesTheLogFolderAndConfig) {
  // Timeout=0x10 must come back as 16, so the form's integer read accepts a hex prefix.
  Write("config.ini", "[Browser]\r\nTimeout=0x10\r\nDefaultSleep=5\r\n");
  Write("token.txt", "\xEF\xBB\xBFtok_a=1\r\n");
  Write("cmd.txt", "http://x/\nsleep 3\n");
  auto form = Make();
  EXPECT_TRUE(fs::is_directory(dir / "log"));
  EXPECT_EQ(form->Runner().FTimeout, 16);
  ASSERT_EQ(form->Runner().FSteps.size(), 3u);  // URL, automatic wait, explicit wait
  // The file holds tok_a, yet TOK_A finds it, so token names are looked up ignoring case.
  EXPECT_EQ(form->Tokens().Value("TOK_A"), "1");
  // Construction alone writes a UserAgent entry into config.ini, but does not create the browser.
  EXPECT_NE(Read("config.ini").find("UserAgent="), std::string::npos);
  EXPECT_FALSE(form->BrowserCreated());
}

// The load error passes through the status sink during construction, before the log file is open.
// It reaches log, but never the day's log file.
TEST_F(FormTest, MissingCommandFileIsLoggedBeforeTheLogFileOpens) {
  Write("config.ini", "[Browser]\nSaveLog=1\nQuit=1\n");
  auto form = Make();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](auto& l) { return l.rfind("LoadCmdFile - Error ", 0) == 0; }));
  form->FormShow();
  browser.OnAfterCreated();
  loop.RunFor(50);
  EXPECT_TRUE(Logged("Quit"));
  EXPECT_TRUE(closed);
  std::string day;
  for (auto& e : fs::directory_iterator(dir / "log"))
    if (e.path().extension() == ".txt") day = ReadFileBytes(e.path().string());
  EXPECT_EQ(day.find("LoadCmdFile"), std::string::npos);
  // A line in the log file carries its message after a space and ends in CRLF.
  EXPECT_NE(day.find(" Quit\r\n"), std::string::npos);
}

struct StartFileCase {
  const char* name;
  const char* spoiled;  // made unreadable by being a folder (the log: a file)
  bool writeCmd;
  int exitCode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartFileCase& c, std::ostream* os) {
  *os << c.name;
}

class StartFileTest : public FormTest, public ::testing::WithParamInterface<StartFileCase> {};

TEST_P(StartFileTest, FileThatCannotBeReadEndsTheRunWithItsExitCode) {
  const StartFileCase& c = GetParam();
  // A null spoiled becomes "" so that the string comparisons below can be used.
  std::string spoiled = c.spoiled ? c.spoiled : "";
  if (spoiled == "log") {
    // A plain file takes the place of the log folder, so the folder cannot be made.
    Write("log", "a file where the log folder belongs");
  } else if (!spoiled.empty()) {
    // A folder with a child takes the file's name, so reading it fails, and the check at the end
    // can see it was not replaced.
    fs::create_directories(dir / spoiled / "keep");
  }
  // Skipped when config.ini itself is the spoiled entry, because the write would aim at the folder
  // standing in its place.
  if (spoiled != "config.ini") Write("config.ini", "[Browser]\nQuit=1\nSaveLog=1\n");
  if (c.writeCmd) Write("cmd.txt", "sleep 1\n");
  auto form = Make();
  form->FormShow();
  browser.OnAfterCreated();
  loop.RunFor(100);
  // Without a readable config.ini, Quit=1 is unknown: the user closes.
  if (!closed) form->FormClose(nullptr);
  loop.RunFor(50);
  EXPECT_TRUE(closed);
  // Every case closes; only the exit code tells the cases apart.
  EXPECT_EQ(form->ExitCode(), c.exitCode);
  // The unreadable file is left exactly as it was.
  if (!spoiled.empty() && spoiled != "log") {
    EXPECT_TRUE(fs::is_directory(dir / spoiled / "keep"));
  }
}

// The last argument names each instance after its case, so a failure reads as, for example,
// ConfigUnreadable.
INSTANTIATE_TEST_SUITE_P(
    Form, StartFileTest,
    ::testing::Values(StartFileCase{"TokensUnreadable", "token.txt", true, kExitStartFailed},
                      // Nor can the window's place be saved into it at the end.
                      StartFileCase{"ConfigUnreadable", "config.ini", true, kExitSaveFailed},
                      StartFileCase{"ScriptMissing", nullptr, false, kExitStartFailed},
                      StartFileCase{"ScriptUnreadable", "cmd.txt", false, kExitStartFailed},
                      // An unwritable log folder is only logged.
                      StartFileCase{"LogFolderUnwritable", "log", true, kExitOk}),
    [](const ::testing::TestParamInfo<StartFileCase>& i) { return std::string(i.param.name); });

TEST_F(FormTest, RefusedCreationIsRetriedExactlyOnce) {
  // The fake refuses the first create. The form retries within 20 loop time units without waiting
  // for OnAfterCreated, so there are exactly two "create" calls.
  browser.refuseCreates = 1;
  Write("cmd.txt", "sleep 1\n");
  auto form = Make();
  form->FormShow();
  loop.RunFor(20);
  EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(), "create"), 2);
  browser.OnAfterCreated();
  EXPECT_TRUE(form->BrowserCreated());
  // Once the browser exists, a second FormShow adds no create call.
  form->FormShow();  // shown again: nothing
  EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(), "create"), 2);
}

TEST_F(FormTest, TwoRefusalsEndTheRunWithAnErrorAndKeepTheTokens) {
  // Both creates are refused, so the retry also fails and the run ends with kExitBrowserFailed.
  browser.refuseCreates = 2;
  Write("token.txt", "tok_keep=yes\r\n");
  auto form = Make();
  form->FormShow();
  loop.RunFor(50);
  EXPECT_TRUE(closed);
  EXPECT_EQ(form->ExitCode(), kExitBrowserFailed);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](auto& l) {
    return l.rfind("Chromium1BrowserGone - Error ", 0) == 0;
  }));
  // token.txt is rewritten on the way out, gaining the three leading bytes the form writes, even
  // though no browser ever ran.
  EXPECT_EQ(Read("token.txt"), "\xEF\xBB\xBFtok_keep=yes\r\n");
  // No window ever existed, so no position is invented.
  EXPECT_EQ(Read("config.ini").find("[Position]"), std::string::npos);
}

TEST_F(FormTest, AfterCreatedAppliesSettingsAndStartsTheScript) {
  Write("config.ini",
        "[Browser]\nUserAgent=Bot/1\nShowDevTools=1\nProxyType=3\nProxyServer=p\nProxyPort=8\n"
        "ProxyUsername=u\nProxyPassword=secret\n");
  Write("cmd.txt", "http://site/\n");
  auto form = Make();
  form->FormShow();
  // Proxy settings are handed over during FormShow, before creation: ProxyType=3 gives
  // FixedServers and the server becomes "host:port".
  EXPECT_EQ(browser.options.Proxy.ProxyMode, ProxyConfig::Mode::FixedServers);
  EXPECT_EQ(browser.options.Proxy.Server, "p:8");
  EXPECT_TRUE(browser.options.Proxy.Password.empty());  // never handed over with the switches
  browser.OnAfterCreated();
  loop.RunFor(20);
  EXPECT_NE(std::find(browser.calls.begin(), browser.calls.end(), "ua Bot/1"), browser.calls.end());
  EXPECT_NE(std::find(browser.calls.begin(), browser.calls.end(), "devtools"), browser.calls.end());
  // User agent and dev tools are applied after creation, and only then does the script start, so
  // its URL load is the last call.
  EXPECT_EQ(browser.calls.back(), "load http://site/");
  for (auto& l : log) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

TEST_F(FormTest, CloseSavesTokensAndPosition) {
  Write("cmd.txt", "");
  auto form = Make();
  form->FormShow();
  browser.OnAfterCreated();
  loop.RunFor(10);
  // Only the variable named with the tok_ prefix ends up in token.txt; user=bob is left out.
  form->Chromium1ProcessMessageReceived(PageContext{}, {"Ext.SetGlobalVar", {"tok_user", "alice"}});
  form->Chromium1ProcessMessageReceived(PageContext{}, {"Ext.SetGlobalVar", {"user", "bob"}});
  form->Dispatch(WM_CLOSE);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Read("token.txt"), "\xEF\xBB\xBFtok_user=alice\r\n");
  std::string ini = Read("config.ini");
  EXPECT_NE(ini.find("Top=20"), std::string::npos);
  EXPECT_NE(ini.find("Left=10"), std::string::npos);
  EXPECT_NE(ini.find("Width=1024"), std::string::npos);
  EXPECT_NE(ini.find("Height=768"), std::string::npos);
  // Closing saves tokens and window position, and the browser's own close is the final call.
  EXPECT_EQ(browser.calls.back(), "close");
}

TEST_F(FormTest, ClosedBrowserWindowEndsTheRunLikeAnOrdinaryClose) {
  // The long sleep keeps the script busy, so the end can only come from the browser side.
  Write("cmd.txt", "sleep 60000\n");
  auto form = Make();
  form->FormShow();
  browser.OnAfterCreated();
  loop.RunFor(10);
  form->Chromium1ProcessMessageReceived(PageContext{}, {"Ext.SetGlobalVar", {"tok_user", "alice"}});
  // Cleared before OnWindowClosed so that the form sees no live browser to close.
  browser.created = false;  // the window and its browser are gone
  browser.OnWindowClosed();
  loop.RunFor(50);
  EXPECT_TRUE(closed);
  EXPECT_EQ(form->ExitCode(), kExitOk);
  EXPECT_EQ(Read("token.txt"), "\xEF\xBB\xBFtok_user=alice\r\n");
  for (auto& l : log) EXPECT_EQ(l.find(" - Error "), std::string::npos) << l;
}

TEST_F(FormTest, TokenDumpIsAnsweredInTheAskingContext) {
  // Two keys differ only in case, and a line has no '='.
  Write("token.txt", "x=1\r\nX=2\r\ncomment\r\n");
  auto form = Make();
  // The first field is the SessionId and the second the ContextId, as the checks below read them
  // back.
  PageContext ctx{"session-7", 42, "frame-3", false};
  form->Chromium1ProcessMessageReceived(ctx, {"Tok.Dump", {}});
  // The answer goes back as exactly one evaluation, tagged with the asking page's context.
  ASSERT_EQ(browser.evaluated.size(), 1u);
  EXPECT_EQ(browser.evaluated[0].first.ContextId, 42);
  EXPECT_EQ(browser.evaluated[0].first.SessionId, "session-7");
  const std::string& code = browser.evaluated[0].second;
  EXPECT_NE(code.find("\"X\""), std::string::npos);
  EXPECT_EQ(code.find("\"2\""), std::string::npos);  // both pairs carry the first value
  EXPECT_EQ(code.find("comment"), std::string::npos);
}

}  // namespace
}  // namespace tolvanek
