// The browser component against real headless Chromium and the local test
// server: start and close, load events, page messages, script evaluation,
// PDF and snapshot, and the browser going away.
#include "platform/chromium_browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "test_server.h"

namespace tolvanek {
namespace {

// The page script reads the function of this name from window and then deletes it. The name is
// handed to the browser at 356, and 495 checks that the page can no longer see it.
constexpr const char* kBinding = "__tvTest";
// Sends "hello" with the document's address when a document starts; test
// code sends more through window.__send, or any text through window.__raw.
constexpr const char* kPageScript = R"JS(
(function () {
  const binding = window.__tvTest;
  if (typeof binding !== 'function') return;
  delete window.__tvTest;
  const send = (...args) => binding(JSON.stringify(args.map(String)));
  window.__send = send;
  window.__raw = (text) => binding(text);
  send('hello', location.href);
})();
)JS";

// TOLVANEK_SOURCE_DIR must be defined when building, and the pages the test server serves come
// from this folder.
std::string FixtureDir() {
  return std::string(TOLVANEK_SOURCE_DIR) + "/tests/e2e/fixtures/chromium_browser";
}

// A fresh temporary folder per test that holds the browser profile. It is removed with everything
// in it when the fixture is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvanek-e2e-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the string's writable buffer is passed.
    // If it fails, the path stays empty.
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
    // path is skipped entirely.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Processes whose command line mentions `needle` (the test's own profile
// folder), so that a browser helper outside the process group is found too.
std::vector<pid_t> ProcessesMentioning(const std::string& needle) {
  // Walks the entries of /proc. Names that are not numbers, such as "self", give atoi 0 and are
  // skipped, and the test process itself is never counted.
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    // Plain reads: the process may vanish while we look.
    int fd = open(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // The process may be gone already; that and any open failure just skip the entry.
    if (fd < 0) continue;
    std::string cmdline;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) cmdline.append(buf, static_cast<size_t>(n));
    close(fd);
    if (cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// A negative pid addresses the whole process group, and signal 0 only tests whether the group
// exists. Only ESRCH counts as gone, so EPERM reads as still present. Callers pass the browser's
// process id as the group id.
bool GroupGone(pid_t pgid) {
  return kill(-pgid, 0) != 0 && errno == ESRCH;
}

// Killed processes take a moment to be reaped by whoever is their parent.
template <typename Pred>
bool Eventually(Pred done, int ms = 3000) {
  // Polls every 20 ms until done is true or ms have passed, then checks once more so a condition
  // met right at the deadline still counts.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) usleep(20 * 1000);
  return done();
}
bool NoBrowserLeft(pid_t pgid, const std::string& profile) {
  // Both conditions must hold: the group is empty, and no process anywhere still has the profile
  // path in its command line.
  return Eventually([&] { return GroupGone(pgid) && ProcessesMentioning(profile).empty(); });
}

// One recorded browser callback, flattened. Loading events carry Main true with an empty Url and
// FrameId, as Hook fills them in.
struct Event {
  std::string Kind;  // BeforeBrowse, LoadStart, LoadEnd, Loading, Address
  bool Main = false;
  std::string Url;
  int Status = 0;
  bool IsLoading = false;
  std::string FrameId;
};

// A page message paired with the context it came from, as delivered to OnProcessMessageReceived.
struct Message {
  PageContext Context;
  ProcessMessage Msg;
};

// Each test owns its event loop, profile folder, test server and browser. The callbacks append to
// the vectors below, and tests count or search these by index.
class ChromiumBrowserTest : public ::testing::Test {
 protected:
  // A new test server per test, serving the fixture pages.
  void SetUp() override { server = std::make_unique<test::TestServer>(FixtureDir()); }

  void TearDown() override {
    if (!browser) return;
    // Read before closing, because the id is needed after the component is reset to check for
    // leftover processes.
    pid_t pid = browser->ProcessId();
    bool closed = false;
    // The callback sets a local that RunUntil polls while it pumps the loop; without that pumping
    // the callback could not run.
    browser->CloseBrowser([&] { closed = true; });
    EXPECT_TRUE(RunUntil([&] { return closed; }, 10000)) << "CloseBrowser never finished";
    browser.reset();
    if (pid > 0) {
      EXPECT_TRUE(NoBrowserLeft(pid, profile.Path())) << "browser processes left";
    }
  }

  // Every browser folder lies inside the test's temp folder, so ProcessesMentioning(profile) finds
  // every process started with them and teardown removes them all. The download folder is created
  // beforehand.
  BrowserOptions Options() {
    BrowserOptions o;
    o.Executable = "chromium";
    o.UserDataDir = profile.Path() + "/User Data";
    o.CacheDir = profile.Path() + "/cache";
    o.DownloadDir = profile.Path() + "/downloads";
    std::filesystem::create_directories(o.DownloadDir);
    o.Headless = true;
    // The sandbox is switched off only when the test runs as root, where effective uid is 0.
    o.NoSandbox = geteuid() == 0;
    // WindowBoundsAreReadBack expects these 800 by 600 back.
    o.Bounds = {0, 0, 800, 600};
    o.PageScript = kPageScript;
    o.BindingName = kBinding;
    return o;
  }

  // Routes every callback into the fixture's vectors; nothing is filtered here.
  void Hook(ChromiumBrowser& b) {
    b.OnAfterCreated = [this] { created = true; };
    b.OnBeforeBrowse = [this](const FrameInfo& f) {
      events.push_back({"BeforeBrowse", f.IsMain, f.Url, 0, false, f.Id});
    };
    b.OnLoadStart = [this](const FrameInfo& f) {
      events.push_back({"LoadStart", f.IsMain, f.Url, 0, false, f.Id});
    };
    b.OnLoadEnd = [this](const FrameInfo& f, int status) {
      events.push_back({"LoadEnd", f.IsMain, f.Url, status, false, f.Id});
    };
    b.OnLoadingStateChange = [this](bool isLoading) {
      events.push_back({"Loading", true, "", 0, isLoading, ""});
    };
    b.OnAddressChange = [this](const FrameInfo& f, const std::string& url) {
      events.push_back({"Address", f.IsMain, url, 0, false, f.Id});
    };
    b.OnProcessMessageReceived = [this](const PageContext& c, const ProcessMessage& m) {
      messages.push_back({c, m});
    };
    // Loss of the browser and loss of a renderer go to separate lists. The crash test needs the
    // first one to stay empty while the second one fills.
    b.OnBrowserGone = [this](const std::string& reason) { goneReasons.push_back(reason); };
    b.OnRendererGone = [this](const std::string& reason) { rendererGone.push_back(reason); };
  }

  // Starts the browser and waits until it is created.
  void Start(const BrowserOptions& options) {
    browser = std::make_unique<ChromiumBrowser>(loop);
    Hook(*browser);
    ASSERT_TRUE(browser->CreateBrowser(options)) << browser->LastError();
    // Waits for either creation or a gone report, so a browser that dies at start fails the test
    // quickly instead of after 30 s. Being ASSERTs in a helper, a failure returns only from Start.
    ASSERT_TRUE(RunUntil([&] { return created || !goneReasons.empty(); }, 30000));
    // Googletest builds the message only on failure. At that point 389 has passed without created
    // being set, so goneReasons has an entry and front() is valid.
    ASSERT_TRUE(created) << goneReasons.front();
    ASSERT_TRUE(browser->Initialized());
  }
  void Start() { Start(Options()); }

  template <typename Pred>
  bool RunUntil(Pred done, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
      // A loop that ran out of work stops; later posts must still run.
      if (loop.Context().stopped()) loop.Context().restart();
      loop.RunFor(10);
    }
    return done();
  }
  // Runs the loop for the full time so that late callbacks arrive before the test counts events;
  // tests use it to show that nothing more follows.
  void Settle(int ms) {
    RunUntil([] { return false; }, ms);
  }

  // Events since `from` that say loading stopped.
  size_t StopsSince(size_t from) const {
    size_t n = 0;
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].Kind == "Loading" && !events[i].IsLoading) ++n;
    }
    return n;
  }
  size_t StartsSince(size_t from) const {
    size_t n = 0;
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].Kind == "Loading" && events[i].IsLoading) ++n;
    }
    return n;
  }

  // Loads url and waits for loading to stop; returns the index of the first
  // event of this navigation.
  size_t LoadAndWait(const std::string& url) {
    // Taken before LoadURL, so every event of this navigation has index from or higher. EXPECT
    // rather than ASSERT reports a missing stop and lets the test go on.
    size_t from = events.size();
    browser->LoadURL(url);
    EXPECT_TRUE(RunUntil([&] { return StopsSince(from) > 0; })) << "no loading stop for " << url;
    return from;
  }

  // Returns copies, in the order the messages arrived.
  std::vector<Message> MessagesNamed(const std::string& name) const {
    std::vector<Message> out;
    for (const auto& m : messages) {
      if (m.Msg.Name == name) out.push_back(m);
    }
    return out;
  }

  std::string Evaluate(const std::string& code) {
    // "<no answer>" marks a callback that never came within 10 s. An empty string means the script
    // ran without error.
    std::string error = "<no answer>";
    bool answered = false;
    browser->ExecuteJavaScript(code, "", [&](const std::string& e) {
      error = e;
      answered = true;
    });
    RunUntil([&] { return answered; }, 10000);
    return error;
  }

  // Members are destroyed in reverse order, so the browser goes before the server, the profile
  // folder and the loop it was built with.
  EventLoop loop;
  TempDir profile;
  std::unique_ptr<test::TestServer> server;
  std::unique_ptr<ChromiumBrowser> browser;
  bool created = false;
  std::vector<Event> events;
  std::vector<Message> messages;
  std::vector<std::string> goneReasons;
  std::vector<std::string> rendererGone;
};

// ---------------------------------------------------------------- lifecycle

TEST_F(ChromiumBrowserTest, StartsAndClosesWithoutLeavingAProcess) {
  Start();
  pid_t pid = browser->ProcessId();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(GroupGone(pid));
  // Events start empty because the start page's own load produces none.
  EXPECT_TRUE(events.empty()) << "the start page's own load must not be reported";

  int closes = 0;
  browser->CloseBrowser([&] { ++closes; });
  browser->CloseBrowser([&] { ++closes; });  // a second request joins the first
  // Both callbacks must run, the joined one included.
  ASSERT_TRUE(RunUntil([&] { return closes == 2; }, 10000));
  EXPECT_TRUE(NoBrowserLeft(pid, profile.Path()));
  EXPECT_TRUE(goneReasons.empty()) << "a requested close is no loss: " << goneReasons.front();
  // After a requested close, the component no longer counts as initialized.
  EXPECT_FALSE(browser->Initialized());

  // Closing a browser that is already closed still calls back.
  bool again = false;
  browser->CloseBrowser([&] { again = true; });
  EXPECT_TRUE(RunUntil([&] { return again; }, 1000));
}

TEST_F(ChromiumBrowserTest, TheStartPageHasTheTitleAndThePageScript) {
  BrowserOptions o = Options();
  // The title contains characters that are special in HTML, and it must come back from
  // document.title unchanged.
  o.Title = "Tolvanek <&> start";
  Start(o);
  EXPECT_EQ(
      Evaluate("if (document.title !== 'Tolvanek <&> start') throw new Error(document.title)"), "");
  // The start page's set-up message arrives after creation, not lost.
  ASSERT_TRUE(RunUntil([&] { return !MessagesNamed("hello").empty(); }, 5000));
  // The start page's hello comes from the main frame.
  EXPECT_TRUE(MessagesNamed("hello").front().Context.IsMainFrame);
  // The page script deleted the binding, so page code must not see it.
  EXPECT_EQ(
      Evaluate("if (typeof window.__tvTest !== 'undefined') throw new Error('binding visible')"),
      "");
}

// Creation does not wait for the start page to finish loading; a load asked
// for at once must get only its own events, ended by its own stop.
TEST_F(ChromiumBrowserTest, ALoadAskedForRightAfterCreationIsNotEndedByTheStartPage) {
  Start();
  const std::string url = server->Url("/slow?ms=500");
  // The /slow page answers late enough that the start page's own load could overlap this one.
  size_t from = LoadAndWait(url);
  Settle(300);
  EXPECT_EQ(StartsSince(from), 1u);
  EXPECT_EQ(StopsSince(from), 1u);
  bool loaded = false;
  for (size_t i = from; i < events.size(); ++i) {
    // rfind at position 0 tests for a prefix: no event of this navigation may carry a data:
    // address.
    EXPECT_EQ(events[i].Url.rfind("data:", 0), std::string::npos) << events[i].Kind;
    if (events[i].Kind == "LoadEnd" && events[i].Main && events[i].Url == url) loaded = true;
    // The single stop must come after the main frame's LoadEnd for url.
    if (events[i].Kind == "Loading" && !events[i].IsLoading) {
      EXPECT_TRUE(loaded) << "the stop came before the page had loaded";
    }
  }
  EXPECT_EQ(Evaluate("if (document.title !== 'slow') throw new Error(document.title)"), "");
}

TEST_F(ChromiumBrowserTest, DestroyingTheComponentKillsTheBrowser) {
  Start();
  pid_t pid = browser->ProcessId();
  // Destroys the component without CloseBrowser; the browser must go all the same.
  browser.reset();
  EXPECT_TRUE(NoBrowserLeft(pid, profile.Path()));
}

TEST_F(ChromiumBrowserTest, CloseBeforeCreationAndCreateTwiceAreHandled) {
  // This component never creates a browser, yet closing it still calls back.
  ChromiumBrowser idle(loop);
  bool closed = false;
  idle.CloseBrowser([&] { closed = true; });
  EXPECT_TRUE(RunUntil([&] { return closed; }, 1000));

  Start();
  // A second CreateBrowser on a running browser is refused, and LastError says "already".
  EXPECT_FALSE(browser->CreateBrowser(Options()));
  EXPECT_NE(browser->LastError().find("already"), std::string::npos) << browser->LastError();
}

TEST_F(ChromiumBrowserTest, AMissingExecutableIsRefusedWithAClearError) {
  ChromiumBrowser b(loop);
  BrowserOptions o = Options();
  // A path that does not exist and a name not found on PATH are both refused at once, with the
  // name in LastError.
  o.Executable = profile.Path() + "/no-such-browser";
  EXPECT_FALSE(b.CreateBrowser(o));
  EXPECT_NE(b.LastError().find(o.Executable), std::string::npos) << b.LastError();
  EXPECT_FALSE(b.Initialized());

  o.Executable = "tolvanek-no-such-browser-on-path";
  EXPECT_FALSE(b.CreateBrowser(o));
  EXPECT_NE(b.LastError().find(o.Executable), std::string::npos) << b.LastError();
}

TEST_F(ChromiumBrowserTest, AProgramThatExitsAtOnceIsReportedWithItsOwnWords) {
  // A shell given the browser's switches complains about them and exits.
  ChromiumBrowser b(loop);
  Hook(b);
  BrowserOptions o = Options();
  o.Executable = "/bin/sh";
  // The shell starts, so CreateBrowser succeeds. The failure arrives later as one gone report.
  ASSERT_TRUE(b.CreateBrowser(o)) << b.LastError();
  ASSERT_TRUE(RunUntil([&] { return !goneReasons.empty(); }, 10000));
  // Gives a possible second report time to arrive before the count is checked.
  Settle(100);
  ASSERT_EQ(goneReasons.size(), 1u);
  EXPECT_FALSE(created);
  const std::string& reason = goneReasons.front();
  EXPECT_NE(reason.find("starting the browser"), std::string::npos) << reason;
  // The reason carries the shell's own error text, which mentions an option.
  EXPECT_NE(reason.find("option"), std::string::npos) << "the shell's message: " << reason;
  EXPECT_EQ(b.LastError(), reason);

  // The same component may try again (the window retries once).
  ASSERT_TRUE(b.CreateBrowser(Options())) << b.LastError();
  ASSERT_TRUE(RunUntil([&] { return created; }, 30000)) << b.LastError();
  EXPECT_TRUE(b.Initialized());
  // Still one reason: the successful retry does not report the earlier failure again.
  EXPECT_EQ(goneReasons.size(), 1u);
  bool closed = false;
  b.CloseBrowser([&] { closed = true; });
  EXPECT_TRUE(RunUntil([&] { return closed; }, 10000));
  // ProcessId still gives the id after the close.
  EXPECT_TRUE(NoBrowserLeft(b.ProcessId(), profile.Path()));
}

TEST_F(ChromiumBrowserTest, AKilledBrowserIsReportedGoneOnceAndOperationsFailCleanly) {
  Start();
  pid_t pid = browser->ProcessId();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return !goneReasons.empty(); }, 10000));
  // Waits past the first report so that a duplicate would show up in the count.
  Settle(300);
  EXPECT_EQ(goneReasons.size(), 1u);
  EXPECT_NE(goneReasons.front().find("signal 9"), std::string::npos) << goneReasons.front();
  EXPECT_FALSE(browser->Initialized());
  EXPECT_TRUE(NoBrowserLeft(pid, profile.Path()));

  // With the browser gone, the script must not be reported as run.
  EXPECT_NE(Evaluate("1"), "");
  bool pdfFailed = false;
  // The PDF request must be answered with failure, within a second.
  browser->PrintToPDF([&](bool ok, std::string) { pdfFailed = !ok; });
  EXPECT_TRUE(RunUntil([&] { return pdfFailed; }, 1000));
  browser->LoadURL(server->Url("/plain.html"));  // ignored, no crash
}

// Asked for while the start page may still be loading, a script is answered
// even when the browser closes before it could run.
TEST_F(ChromiumBrowserTest, AScriptAskedForAtCreationIsAnsweredWhenTheBrowserCloses) {
  Start();
  std::string error = "<no answer>";
  // Asked for right after creation and followed at once by a close request, the script must still
  // get an answer.
  browser->ExecuteJavaScript("1", "", [&](const std::string& e) { error = e; });
  bool closed = false;
  browser->CloseBrowser([&] { closed = true; });
  EXPECT_TRUE(RunUntil([&] { return closed && error != "<no answer>"; }, 10000));
}

TEST_F(ChromiumBrowserTest, PendingScriptFailsWhenTheBrowserDies) {
  Start();
  std::string error = "<no answer>";
  // The endless loop keeps the script unanswered until the browser is killed. The answer must then
  // be a non-empty error.
  browser->ExecuteJavaScript("while (true) {}", "", [&](const std::string& e) { error = e; });
  Settle(200);
  kill(browser->ProcessId(), SIGKILL);
  ASSERT_TRUE(RunUntil([&] { return error != "<no answer>"; }, 10000));
  EXPECT_FALSE(error.empty());
}

// ------------------------------------------------------------- load events

TEST_F(ChromiumBrowserTest, LoadEventsOfAPageWithSameAndCrossSiteFrames) {
  Start();
  std::string url = server->Url("/frames.html");
  size_t from = LoadAndWait(url);
  Settle(300);  // nothing may follow the stop
  // Copies only this navigation's events. The cast to long is for the iterator arithmetic.
  std::vector<Event> ev(events.begin() + static_cast<long>(from), events.end());
  ASSERT_FALSE(ev.empty());

  // Gives the index of the first matching event, or -1 if none matches.
  auto index = [&](auto pred) -> int {
    for (size_t i = 0; i < ev.size(); ++i) {
      if (pred(ev[i])) return static_cast<int>(i);
    }
    return -1;
  };
  auto count = [&](auto pred) {
    int n = 0;
    for (const auto& e : ev) n += pred(e) ? 1 : 0;
    return n;
  };

  // The navigation opens with the main frame's BeforeBrowse for url and closes with a loading
  // stop, with exactly one start and one stop.
  EXPECT_EQ(ev.front().Kind, "BeforeBrowse");
  EXPECT_TRUE(ev.front().Main);
  EXPECT_EQ(ev.front().Url, url);
  EXPECT_EQ(ev.back().Kind, "Loading");
  EXPECT_FALSE(ev.back().IsLoading);
  EXPECT_EQ(StartsSince(from), 1u);
  EXPECT_EQ(StopsSince(from), 1u);

  int mainStart = index([](const Event& e) { return e.Kind == "LoadStart" && e.Main; });
  int mainEnd = index([](const Event& e) { return e.Kind == "LoadEnd" && e.Main; });
  int loadingOn = index([](const Event& e) { return e.Kind == "Loading" && e.IsLoading; });
  int address = index([&](const Event& e) { return e.Kind == "Address" && e.Url == url; });
  ASSERT_GE(mainStart, 0);
  ASSERT_GE(mainEnd, 0);
  // Loading starts before the main frame's LoadStart, and the address changes no earlier than that
  // LoadStart.
  EXPECT_LT(loadingOn, mainStart);
  EXPECT_GE(address, mainStart);
  EXPECT_EQ(ev[static_cast<size_t>(mainStart)].Url, url);
  EXPECT_EQ(ev[static_cast<size_t>(mainEnd)].Status, 200);

  // Both frames, the cross-site one included, start and end inside the
  // main load, each with its own id and never as the main frame.
  std::string sameUrl = server->Url("/child.html");
  // A different host name from the one Url uses, which makes this frame cross-site.
  std::string crossUrl = server->UrlOn("localhost", "/child.html");
  for (const std::string& childUrl : {sameUrl, crossUrl}) {
    SCOPED_TRACE(childUrl);
    EXPECT_EQ(count([&](const Event& e) {
                return e.Kind == "BeforeBrowse" && !e.Main && e.Url == childUrl;
              }),
              1);
    int start = index([&](const Event& e) { return e.Kind == "LoadStart" && e.Url == childUrl; });
    ASSERT_GE(start, 0);
    const std::string& frameId = ev[static_cast<size_t>(start)].FrameId;
    EXPECT_FALSE(ev[static_cast<size_t>(start)].Main);
    // The end is matched by frame id rather than by URL, so it belongs to the frame whose start
    // was found.
    int end = index([&](const Event& e) { return e.Kind == "LoadEnd" && e.FrameId == frameId; });
    ASSERT_GE(end, 0);
    EXPECT_EQ(ev[static_cast<size_t>(end)].Status, 200);
    // Each child's start and end lie within the main frame's LoadStart and LoadEnd.
    EXPECT_GT(start, mainStart);
    EXPECT_LT(end, mainEnd);
  }
  EXPECT_EQ(count([](const Event& e) { return e.Kind == "LoadEnd" && e.Main; }), 1);
  // Address changes are reported for the main frame only.
  EXPECT_EQ(count([](const Event& e) { return e.Kind == "Address" && !e.Main; }), 0);
}

// Every main-frame navigation ends with exactly one loading start and one
// stop, also those the browser reports no ordinary end for.
struct NavigationCase {
  const char* name;
  // A function pointer, because the server and its port exist only once SetUp has run. The
  // capture-free lambdas below convert to it.
  std::string (*url)(const test::TestServer&);
  const char* expectedAddress;  // suffix of the last address change, "" for none
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NavigationCase& c, std::ostream* os) {
  *os << c.name;
}

// The load fixture together with a NavigationCase parameter.
class ChromiumBrowserNavigation : public ChromiumBrowserTest,
                                  public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(ChromiumBrowserNavigation, EndsWithOneStartAndOneStop) {
  Start();
  // Every case navigates away from a loaded ordinary page rather than from the start page.
  LoadAndWait(server->Url("/plain.html"));
  Settle(100);
  const NavigationCase& c = GetParam();
  std::string url = c.url(*server);
  size_t from = LoadAndWait(url);
  Settle(500);  // no late second stop
  EXPECT_EQ(StartsSince(from), 1u);
  EXPECT_EQ(StopsSince(from), 1u);
  ASSERT_LT(from, events.size());
  EXPECT_EQ(events[from].Kind, "BeforeBrowse");
  EXPECT_TRUE(events[from].Main);
  EXPECT_EQ(events.back().Kind, "Loading");
  std::string lastAddress;
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i].Kind == "Address") lastAddress = events[i].Url;
  }
  std::string expected = c.expectedAddress;
  if (expected.empty()) {
    EXPECT_EQ(lastAddress, "");
  } else {
    EXPECT_TRUE(
        lastAddress.size() >= expected.size() &&
        lastAddress.compare(lastAddress.size() - expected.size(), expected.size(), expected) == 0)
        << lastAddress;
  }
  // The browser stays usable.
  EXPECT_EQ(Evaluate("1"), "");
}

// 204, a download and an unparsable address leave the address unchanged. A redirect ends at its
// target, and a refused connection still shows its own address.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChromiumBrowserNavigation,
    ::testing::Values(
        NavigationCase{"same_url_again",
                       [](const test::TestServer& s) { return s.Url("/plain.html"); },
                       "/plain.html"},
        NavigationCase{"fragment_in_same_document",
                       [](const test::TestServer& s) { return s.Url("/plain.html#top"); },
                       "/plain.html#top"},
        NavigationCase{"connection_refused",
                       [](const test::TestServer&) {
                         // A port where no server listens, so the connection is refused.
                         return "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
                       },
                       "/"},
        NavigationCase{"no_content_keeps_the_page",
                       [](const test::TestServer& s) { return s.Url("/status/204"); }, ""},
        NavigationCase{"not_found_page",
                       [](const test::TestServer& s) { return s.Url("/status/404"); },
                       "/status/404"},
        NavigationCase{
            "becomes_a_download",
            [](const test::TestServer& s) { return s.Url("/download/file.bin?size=2000"); }, ""},
        NavigationCase{"redirect",
                       [](const test::TestServer& s) { return s.Url("/redirect?to=/child.html"); },
                       "/child.html"},
        NavigationCase{"not_a_url",
                       [](const test::TestServer&) { return std::string("::not a url::"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChromiumBrowserTest, NavigationsThePageStartsItselfAlsoEndWithAStop) {
  Start();
  LoadAndWait(server->Url("/plain.html"));
  Settle(100);
  // Navigations the page starts on its own: a history push, a hash change and an assignment to
  // location.href. Each must give one start and one stop.
  struct Step {
    const char* code;
    const char* address;
  } steps[] = {
      {"history.pushState({}, '', '/pushed')", "/pushed"},
      {"location.hash = 'later'", "#later"},
      {"location.href = '/child.html'", "/child.html"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.code);
    size_t from = events.size();
    EXPECT_EQ(Evaluate(step.code), "");
    ASSERT_TRUE(RunUntil([&] { return StopsSince(from) > 0; }, 10000));
    Settle(300);
    EXPECT_EQ(StartsSince(from), 1u);
    EXPECT_EQ(StopsSince(from), 1u);
    bool sawAddress = false;
    for (size_t i = from; i < events.size(); ++i) {
      const std::string& u = events[i].Url;
      if (events[i].Kind == "Address" && u.size() >= strlen(step.address) &&
          u.compare(u.size() - strlen(step.address), std::string::npos, step.address) == 0) {
        sawAddress = true;
      }
    }
    EXPECT_TRUE(sawAddress);
  }
}

TEST_F(ChromiumBrowserTest, StopLoadEndsADocumentThatNeverFinishes) {
  Start();
  size_t from = events.size();
  browser->LoadURL(server->Url("/hang"));
  ASSERT_TRUE(RunUntil([&] { return StartsSince(from) > 0; }, 10000));
  Settle(300);
  // A page that never finishes shows no stop within 300 ms; only StopLoad ends it, with exactly
  // one stop.
  EXPECT_EQ(StopsSince(from), 0u);
  browser->StopLoad();
  ASSERT_TRUE(RunUntil([&] { return StopsSince(from) > 0; }, 5000));
  Settle(300);
  EXPECT_EQ(StopsSince(from), 1u);
  EXPECT_EQ(Evaluate("1"), "");
}

// ---------------------------------------------------------- page messages

TEST_F(ChromiumBrowserTest, MessagesNameTheirFrameAndAnswersReachThatFrame) {
  Start();
  // Cleared before loading, so only this page's hello messages are searched.
  messages.clear();
  LoadAndWait(server->Url("/frames.html"));
  std::string mainUrl = server->Url("/frames.html");
  std::string sameUrl = server->Url("/child.html");
  std::string crossUrl = server->UrlOn("localhost", "/child.html");
  // Matches a hello whose only argument is the frame's address. It returns a pointer into
  // messages, which is why the contexts are copied at once at 821 to 823 before the vector grows
  // again.
  auto helloFrom = [&](const std::string& url) -> const Message* {
    for (const auto& m : messages) {
      if (m.Msg.Name == "hello" && m.Msg.Args.size() == 1 && m.Msg.Args[0] == url) return &m;
    }
    return nullptr;
  };
  ASSERT_TRUE(RunUntil(
      [&] { return helloFrom(mainUrl) && helloFrom(sameUrl) && helloFrom(crossUrl); }, 5000));
  PageContext main = helloFrom(mainUrl)->Context;
  PageContext same = helloFrom(sameUrl)->Context;
  PageContext cross = helloFrom(crossUrl)->Context;
  EXPECT_TRUE(main.IsMainFrame);
  EXPECT_FALSE(same.IsMainFrame);
  EXPECT_FALSE(cross.IsMainFrame);
  EXPECT_NE(main.FrameId, same.FrameId);
  EXPECT_NE(main.FrameId, cross.FrameId);
  EXPECT_NE(same.FrameId, cross.FrameId);
  EXPECT_EQ(main.SessionId, same.SessionId) << "a same-site frame shares the page's session";
  EXPECT_NE(main.SessionId, cross.SessionId) << "a cross-site frame has a session of its own";

  // Each answer is evaluated in the context that asked.
  for (const PageContext* ctx : {&main, &same, &cross}) {
    // Each context sends back its own location, so the echo's argument tells which context
    // actually ran the code.
    browser->EvaluateInContext(*ctx, "__send('echo', location.href)");
  }
  ASSERT_TRUE(RunUntil([&] { return MessagesNamed("echo").size() == 3; }, 5000));
  for (const auto& m : MessagesNamed("echo")) {
    ASSERT_EQ(m.Msg.Args.size(), 1u);
    // Maps each echo's address back to the context that was asked.
    const PageContext* asked = m.Msg.Args[0] == mainUrl    ? &main
                               : m.Msg.Args[0] == sameUrl  ? &same
                               : m.Msg.Args[0] == crossUrl ? &cross
                                                           : nullptr;
    ASSERT_NE(asked, nullptr) << m.Msg.Args[0];
    EXPECT_EQ(m.Context.FrameId, asked->FrameId);
    EXPECT_EQ(m.Context.IsMainFrame, asked->IsMainFrame);
  }
}

TEST_F(ChromiumBrowserTest, OnlyArraysOfStringsBecomeMessages) {
  Start();
  LoadAndWait(server->Url("/plain.html"));
  messages.clear();
  // Only a JSON array made entirely of strings with at least one element becomes a message: the
  // first string is the name and the rest are the arguments. Not JSON, an object, an empty array,
  // numbers, a nested array and a bare string are all dropped, which leaves "first" and "second".
  EXPECT_EQ(Evaluate(R"JS(
    __raw('not json');
    __raw('{"name": "object"}');
    __raw('[]');
    __raw('["numbers", 1, 2]');
    __raw('["nested", ["a"]]');
    __raw('"string"');
    __raw('["first", "a", "", "\u00fc \u20ac"]');
    __raw('["second"]');
  )JS"),
            "");
  ASSERT_TRUE(RunUntil([&] { return messages.size() >= 2; }, 5000));
  // Waits beyond the second message so a wrongly accepted third one would be counted.
  Settle(200);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Msg.Name, "first");
  // Empty and non-ASCII arguments survive decoding unchanged.
  EXPECT_EQ(messages[0].Msg.Args, (std::vector<std::string>{"a", "", "\u00fc \u20ac"}));
  EXPECT_EQ(messages[1].Msg.Name, "second");
  EXPECT_TRUE(messages[1].Msg.Args.empty());
}

// -------------------------------------------------------------- scripting

TEST_F(ChromiumBrowserTest, ExecuteJavaScriptReportsWhatDidNotRun) {
  Start();
  LoadAndWait(server->Url("/plain.html"));
  struct {
    const char* code;
    // A prefix the error must start with. Errors must also fit on one line, and a thrown plain
    // value shows as "Uncaught" followed by its text.
    const char* errorStart;  // "" when it must run
  } cases[] = {
      {"document.title = 'changed'", ""},
      {"1 +", "SyntaxError"},
      {")(", "SyntaxError: Unexpected token ')'"},
      {"throw new Error('boom')", "Error: boom"},
      {"throw 'plain text'", "Uncaught plain text"},
      {"undefinedFunction()", "ReferenceError: undefinedFunction is not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::string error = Evaluate(c.code);
    ASSERT_NE(error, "<no answer>");
    if (*c.errorStart == '\0') {
      EXPECT_EQ(error, "");
    } else {
      // rfind at position 0 checks that the error starts with errorStart.
      EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
  // The first case's change is still there, so it ran in the page.
  EXPECT_EQ(Evaluate("if (document.title !== 'changed') throw new Error(document.title)"), "");
}

TEST_F(ChromiumBrowserTest, TerminateExecutionEndsAnEndlessLoopAndNothingElse) {
  Start();
  LoadAndWait(server->Url("/plain.html"));
  // With nothing running, it must not kill the next script.
  browser->TerminateExecution();
  // Long enough that a delayed termination would hit the next script instead.
  Settle(600);
  EXPECT_EQ(Evaluate("1"), "");

  std::string error = "<no answer>";
  browser->ExecuteJavaScript("while (true) {}", "", [&](const std::string& e) { error = e; });
  Settle(300);
  // After 300 ms the loop still runs, so no answer has come yet.
  EXPECT_EQ(error, "<no answer>");
  browser->TerminateExecution();
  ASSERT_TRUE(RunUntil([&] { return error != "<no answer>"; }, 5000));
  // Runs only if the page survived with its title: otherwise it calls an undefined function and
  // reports an error.
  EXPECT_EQ(Evaluate("document.title === 'plain' ? 0 : undefinedFunction()"), "");
}

TEST_F(ChromiumBrowserTest, TheUserAgentOverrideReachesRequestsAndFrames) {
  Start();
  browser->SetUserAgentOverride("TolvanekTest/1.0");
  // The /echo-headers page shows the request headers in its body, so the overridden value must
  // appear there.
  LoadAndWait(server->Url("/echo-headers"));
  EXPECT_EQ(Evaluate("if (!document.body.innerText.includes('User-Agent: TolvanekTest/1.0')) "
                     "throw new Error(document.body.innerText)"),
            "");
  messages.clear();
  LoadAndWait(server->Url("/frames.html"));
  // Three hellos, from the main frame and from both child frames; the cross-site one must also
  // report the override.
  ASSERT_TRUE(RunUntil([&] { return MessagesNamed("hello").size() >= 3; }, 5000));
  for (const auto& m : MessagesNamed("hello")) {
    browser->EvaluateInContext(m.Context, "__send('ua', navigator.userAgent)");
  }
  ASSERT_TRUE(RunUntil([&] { return MessagesNamed("ua").size() >= 3; }, 5000));
  for (const auto& m : MessagesNamed("ua")) EXPECT_EQ(m.Msg.Args.at(0), "TolvanekTest/1.0");
}

// ------------------------------------------------------------------ proxy

std::string CommandLineOf(pid_t pid) {
  // The browser's arguments, NUL-separated, as the system shows them.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ChromiumBrowserTest, AProxyAskingForCredentialsGetsThemThroughTheProtocolOnly) {
  // A second test server acting as proxy that demands these credentials.
  test::TestServer proxy(FixtureDir(), {"--proxy-auth", "proxyuser:s3cret-Pw"});
  BrowserOptions o = Options();
  o.Proxy.ProxyMode = ProxyConfig::Mode::FixedServers;
  o.Proxy.Server = "127.0.0.1:" + std::to_string(proxy.Port());
  o.Proxy.Username = "proxyuser";
  o.Proxy.Password = "s3cret-Pw";
  Start(o);
  // The password must not be in the browser's command line, so it can only have reached the proxy
  // through the protocol.
  EXPECT_EQ(CommandLineOf(browser->ProcessId()).find("s3cret"), std::string::npos);

  // Loopback pages too go through the proxy, which serves them itself.
  std::string url = server->UrlOn("localhost", "/plain.html");
  size_t from = LoadAndWait(url);
  bool ended200 = false;
  for (size_t i = from; i < events.size(); ++i) {
    // The last main-frame LoadEnd decides whether the page ended with 200.
    if (events[i].Kind == "LoadEnd" && events[i].Main) ended200 = events[i].Status == 200;
  }
  EXPECT_TRUE(ended200);
  EXPECT_EQ(Evaluate("if (document.title !== 'plain') throw new Error(document.title)"), "");
  auto viaProxy = proxy.Requests();
  // Requests through the proxy carry the full URL, so the proxy lists "GET " followed by it.
  EXPECT_NE(std::find(viaProxy.begin(), viaProxy.end(), "GET " + url), viaProxy.end());
  EXPECT_TRUE(server->Requests().empty()) << "the page must not have been fetched directly";

  // Wrong credentials are offered once per request, not forever.
  browser->SetProxyCredentials("proxyuser", "wrong");
  std::string other = server->UrlOn("localhost", "/child.html");
  LoadAndWait(other);
  auto after = proxy.Requests();
  EXPECT_LE(std::count(after.begin(), after.end(), "GET " + other), 4);
}

TEST_F(ChromiumBrowserTest, TheBrowserMakesNoConnectionTheScriptDidNotAskFor) {
  // Everything the browser fetches goes through this proxy and is listed.
  test::TestServer proxy(FixtureDir());
  BrowserOptions o = Options();
  o.Proxy.ProxyMode = ProxyConfig::Mode::FixedServers;
  o.Proxy.Server = "127.0.0.1:" + std::to_string(proxy.Port());
  Start(o);
  // Waits both before and after the load so that background fetches the browser starts on its own
  // have time to reach the proxy.
  Settle(3000);
  std::string url = server->UrlOn("localhost", "/plain.html");
  LoadAndWait(url);
  Settle(2000);
  std::string asked = server->UrlOn("localhost", "/");
  for (const auto& line : proxy.Requests()) {
    // Every line the proxy saw must name the test server's root on localhost, that is, only
    // addresses the test asked for.
    EXPECT_NE(line.find(" " + asked), std::string::npos) << "unrequested: " << line;
  }
}

// ---------------------------------------------------------- renderer crash

TEST_F(ChromiumBrowserTest, ACrashedRendererIsReportedAndTheBrowserStaysUsable) {
  Start();
  LoadAndWait(server->Url("/plain.html"));
  size_t from = events.size();
  browser->LoadURL("chrome://crash");
  // The renderer loss is reported and loading still stops, while the browser itself is not
  // reported gone.
  ASSERT_TRUE(RunUntil([&] { return !rendererGone.empty(); }, 10000));
  ASSERT_TRUE(RunUntil([&] { return StopsSince(from) > 0; }, 5000));
  EXPECT_TRUE(goneReasons.empty());
  LoadAndWait(server->Url("/plain.html"));
  EXPECT_EQ(Evaluate("if (document.title !== 'plain') throw new Error(document.title)"), "");
}

// ---------------------------------------------------------- page output

uint32_t BigEndian32(const std::string& s, size_t at) {
  // PNG stores integers big-endian. The cast to unsigned char keeps bytes of 0x80 and above from
  // sign-extending; for example, 00 00 03 20 gives 800.
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

TEST_F(ChromiumBrowserTest, PrintToPdfAndSnapshotGiveTheFileBytes) {
  Start();
  LoadAndWait(server->Url("/plain.html"));

  bool pdfDone = false, pdfOk = false;
  std::string pdf;
  browser->PrintToPDF([&](bool ok, std::string data) {
    pdfDone = true;
    pdfOk = ok;
    pdf = std::move(data);
  });
  ASSERT_TRUE(RunUntil([&] { return pdfDone; }, 10000));
  ASSERT_TRUE(pdfOk) << pdf;
  // The PDF starts with %PDF and contains an %%EOF marker.
  EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
  EXPECT_NE(pdf.find("%%EOF"), std::string::npos);

  bool pngDone = false, pngOk = false;
  std::string png;
  browser->TakeSnapshot(0, [&](bool ok, std::string data) {
    pngDone = true;
    pngOk = ok;
    png = std::move(data);
  });
  ASSERT_TRUE(RunUntil([&] { return pngDone; }, 10000));
  ASSERT_TRUE(pngOk) << png;
  // Width and height are read from bytes 16 to 23, so more than 24 bytes are needed.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // After the 8-byte signature and the first chunk's 4-byte length, the chunk type sits at offset
  // 12, with width at 16 and height at 20.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The viewport, as the page sees it.
  messages.clear();
  // The page script turns the numbers into strings, so they are compared with to_string of the PNG
  // values.
  EXPECT_EQ(Evaluate("__send('size', innerWidth, innerHeight)"), "");
  ASSERT_TRUE(RunUntil([&] { return !MessagesNamed("size").empty(); }, 5000));
  std::vector<std::string> size = MessagesNamed("size").front().Msg.Args;
  EXPECT_EQ(std::to_string(BigEndian32(png, 16)), size.at(0));
  EXPECT_EQ(std::to_string(BigEndian32(png, 20)), size.at(1));
}

// A page held up by a script that never arrives is never painted, and the
// browser never answers a snapshot of it: the caller hears so in time.
TEST_F(ChromiumBrowserTest, ASnapshotThatIsNeverAnsweredFailsAfterItsTimeLimit) {
  BrowserOptions o = Options();
  // This 2000 ms limit appears in the error text as "2 s".
  o.PageBytesTimeoutMs = 2000;
  Start(o);
  size_t from = events.size();
  browser->LoadURL(server->Url("/blocked.html"));
  ASSERT_TRUE(RunUntil([&] { return StartsSince(from) > 0; }, 10000));
  // Until the new document has taken over, the browser answers at once that
  // there is no page; it is the committed, blocked document that never paints.
  messages.clear();
  ASSERT_TRUE(RunUntil(
      [&] {
        // Asked again on every poll until the blocked document answers with its own title.
        Evaluate("__send('title', document.title)");
        auto titles = MessagesNamed("title");
        return !titles.empty() && titles.back().Msg.Args.at(0) == "Blocked";
      },
      10000));
  Settle(300);
  bool done = false, ok = true;
  std::string error;
  // Resets done before each request and returns false if no answer comes within 10 s.
  auto snapshot = [&](int limitMs) {
    done = false;
    browser->TakeSnapshot(limitMs, [&](bool good, std::string data) {
      done = true;
      ok = good;
      error = std::move(data);
    });
    return RunUntil([&] { return done; }, 10000);
  };
  // The browser's own limit, and a shorter one asked for with the request.
  ASSERT_TRUE(snapshot(0));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "taking a snapshot: no answer within 2 s");
  // A 1000 ms limit passed with the request overrides the 2 s one, and the message says "1 s".
  ASSERT_TRUE(snapshot(1000));
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "taking a snapshot: no answer within 1 s");
  // The browser stays usable once the page is stopped.
  browser->StopLoad();
  Settle(300);
  EXPECT_EQ(Evaluate("1"), "");
}

TEST_F(ChromiumBrowserTest, WindowBoundsAreReadBack) {
  Start();
  bool done = false, ok = false;
  WindowBounds bounds;
  browser->GetWindowBounds([&](bool o, WindowBounds b) {
    done = true;
    ok = o;
    bounds = b;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }, 5000));
  EXPECT_TRUE(ok);
  // The bounds set in Options come back.
  EXPECT_EQ(bounds.Width, 800);
  EXPECT_EQ(bounds.Height, 600);
}

}  // namespace
}  // namespace tolvanek
