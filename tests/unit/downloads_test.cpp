// The host's downloads through a tab of the browser, with the protocol
// played by hand: which answers make a download, in whichever order the
// browser sends them, and what is left on disk.
#include "platform/downloads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace tolvanek {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Outcome = DownloadManager::TabOutcome;

// The fixture's sender never sends anything, so this address is only compared: against the
// navigate params, the announced item urls and the failure text.
constexpr const char* kUrl = "http://127.0.0.1:1/f.bin";

// The fixture drives a DownloadManager by hand. Commands go to a lambda that records them. The
// Page.navigate reply handler is held in navigate until Reply calls it. Browser events are raised
// through HandleEvent, so each test picks the order in which the reply and the events arrive.
class TabDownloadTest : public ::testing::Test {
 protected:
  TabDownloadTest() {
    // mkdtemp rewrites the XXXXXX in this buffer in place, and root copies the resulting path
    // before the buffer goes out of scope.
    char name[] = "/tmp/tolvanek-downloads-XXXXXX";
    root = ::mkdtemp(name);
    Reset();
  }
  ~TabDownloadTest() override {
    // The manager is destroyed before the folder it was given as its staging dir is removed.
    manager.reset();
    fs::remove_all(root);
  }

  // A new manager, empty folders, nothing recorded.
  void Reset() {
    // Reset is called by the constructor and at the start of every table case. The old manager
    // goes first, then the staging and out folders are recreated empty, so no case sees files or
    // callbacks left by the one before.
    manager.reset();
    fs::remove_all(root + "/staging");
    fs::remove_all(root + "/out");
    fs::create_directories(root + "/staging");
    fs::create_directories(root + "/out");
    navigate = nullptr;
    freed.clear();
    result.reset();
    pageDownloads.clear();
    hostBegun.clear();
    sent.clear();
    // Each command is recorded as "method guid", with the guid empty when params has none (for
    // example "Page.navigate "). Only the Page.navigate handler is kept, so every other command is
    // left unanswered.
    manager = std::make_unique<DownloadManager>([this](const std::string& method, json params,
                                                       CdpConnection::ReplyHandler done,
                                                       const std::string& session) {
      sent.push_back(method + " " + params.value("guid", std::string()));
      if (method != "Page.navigate") return;
      EXPECT_EQ(session, "TAB-SESSION");
      EXPECT_EQ(params.value("url", ""), kUrl);
      navigate = std::move(done);
    });
    // The tests write files named by guid into this folder, such as G1 or G1.crdownload, to stand
    // for what the browser writes.
    manager->SetStagingDir(root + "/staging");
    // This fires for downloads the page starts. The empty answer lets the manager go on, and the
    // tests check the list stays empty for the tab's own download.
    manager->OnBeforeDownload = [this](const DownloadItem& item, auto cont) {
      pageDownloads.push_back(item.Url);
      cont("");
    };
    manager->OnHostDownloadBegins = [this](const DownloadItem& item) {
      hostBegun.push_back(item.Url);
    };
  }

  std::string Target() const { return root + "/out/a.bin"; }
  // freed gets one TabOutcome each time the manager hands the tab back. result gets the final pair
  // of success and either the saved path or the reason it failed.
  void Start() {
    manager->DownloadInTab(
        kUrl, Target(), "TAB-SESSION", "TAB-FRAME", [this](Outcome o) { freed.push_back(o); },
        [this](bool ok, const std::string& r) {
          result = {ok, r};
        });
  }
  void Reply(CdpReply reply) {
    // ASSERT_TRUE in a void helper only returns from the helper, so a missing navigation shows up
    // as a failure while the test keeps running.
    ASSERT_TRUE(navigate) << "no navigation was sent";
    navigate(reply);
  }
  void Begin() {
    // The frameId matches the TAB-FRAME given to DownloadInTab. An event from another frame, as in
    // the PAGE-FRAME test, goes to OnBeforeDownload instead.
    manager->HandleEvent("Browser.downloadWillBegin",
                         {{"guid", "G1"}, {"frameId", "TAB-FRAME"}, {"url", kUrl}});
  }
  void Progress(const std::string& state) {
    // The finished file must be in staging under the guid before the completed event arrives,
    // because the tests then expect staging/G1 to be gone and the target to exist.
    if (state == "completed") std::ofstream(root + "/staging/G1") << "payload";
    manager->HandleEvent("Browser.downloadProgress", {{"guid", "G1"}, {"state", state}});
  }

  std::string root;
  std::unique_ptr<DownloadManager> manager;
  CdpConnection::ReplyHandler navigate;
  std::vector<Outcome> freed;
  std::optional<std::pair<bool, std::string>> result;
  std::vector<std::string> pageDownloads;
  std::vector<std::string> hostBegun;  // urls of the host's downloads announced
  std::vector<std::string> sent;       // "method guid" of every command
};

CdpReply Navigated(json result) {
  return CdpReply{true, std::move(result), ""};
}

// With ERR_ABORTED, isDownload true means the navigation became a download. The same flag with any
// other errorText, as in the "attachment with an error status" case, counts as Failed.
const json kBecameDownload = {
    {"frameId", "TAB-FRAME"}, {"isDownload", true}, {"errorText", "net::ERR_ABORTED"}};

TEST_F(TabDownloadTest, TheFileReachesItsTargetWhateverTheOrderOfReplyAndEvents) {
  const std::vector<std::vector<std::string>> orders = {
      {"reply", "begin", "completed"},
      {"begin", "reply", "completed"},
      {"begin", "completed", "reply"},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0] + " " + order[1] + " " + order[2]);
    // A fresh manager for each order, so a guid or claimed name from the previous order cannot
    // satisfy this one.
    Reset();
    Start();
    for (const std::string& step : order) {
      if (step == "reply") Reply(Navigated(kBecameDownload));
      if (step == "begin") Begin();
      if (step == "completed") Progress("completed");
    }
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first) << result->second;
    EXPECT_EQ(result->second, Target());
    EXPECT_TRUE(fs::exists(Target()));
    EXPECT_FALSE(fs::exists(root + "/staging/G1"));
    // The tab is handed back once, and only when the browser is done with it.
    EXPECT_EQ(freed, std::vector<Outcome>{Outcome::Downloading});
    EXPECT_TRUE(pageDownloads.empty()) << "taken for a download the page started";
    EXPECT_EQ(hostBegun, std::vector<std::string>{kUrl}) << "announced once as it began";
  }
}

TEST_F(TabDownloadTest, TheTabIsKeptUntilTheDownloadHasAGuid) {
  // The tab is still held after the reply. It is freed with Downloading only once
  // downloadWillBegin supplies the guid G1, and no result is given until completion.
  Start();
  Reply(Navigated(kBecameDownload));
  // Reused now, the tab's next download would be taken for this one.
  EXPECT_TRUE(freed.empty());
  Begin();
  EXPECT_EQ(freed, std::vector<Outcome>{Outcome::Downloading});
  EXPECT_FALSE(result);
}

TEST_F(TabDownloadTest, WhatTheNavigationAnswerMeans) {
  struct Case {
    const char* Label;
    CdpReply Reply;
    Outcome Want;
    const char* Error;  // when it failed: the end of the reason
  };
  const Case cases[] = {
      {"a page the browser shows", Navigated({{"loaderId", "L"}, {"isDownload", false}}),
       Outcome::NotADownload, ""},
      {"an empty answer", Navigated({{"isDownload", false}, {"errorText", "net::ERR_ABORTED"}}),
       Outcome::NotADownload, ""},
      {"the tab is gone", CdpReply{false, {}, "No session with given id"}, Outcome::NotADownload,
       ""},
      {"no connection", Navigated({{"errorText", "net::ERR_CONNECTION_REFUSED"}}), Outcome::Failed,
       ": net::ERR_CONNECTION_REFUSED"},
      {"an attachment with an error status",
       Navigated({{"isDownload", true}, {"errorText", "net::ERR_INVALID_RESPONSE"}}),
       Outcome::Failed, ": net::ERR_INVALID_RESPONSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Reset();
    Start();
    Reply(c.Reply);
    EXPECT_EQ(freed, std::vector<Outcome>{c.Want});
    if (c.Want == Outcome::NotADownload) {
      EXPECT_FALSE(result) << "the caller fetches instead and reports";
    } else {
      ASSERT_TRUE(result);
      EXPECT_FALSE(result->first);
      EXPECT_EQ(result->second, std::string("downloading ") + kUrl + c.Error);
    }
    // Nothing was written, so the name is free for the next download.
    EXPECT_EQ(manager->ClaimTarget(Target()), Target());
  }
}

TEST_F(TabDownloadTest, AnInterruptedDownloadLeavesNothingAndFreesItsName) {
  Start();
  Reply(Navigated(kBecameDownload));
  Begin();
  // This partial file stands for the browser's unfinished file. After "canceled" both staging and
  // out must be empty.
  std::ofstream(root + "/staging/G1.crdownload") << "part";
  Progress("canceled");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->first);
  EXPECT_NE(result->second.find(kUrl), std::string::npos);
  EXPECT_TRUE(fs::is_empty(root + "/staging"));
  EXPECT_TRUE(fs::is_empty(root + "/out"));
  EXPECT_EQ(manager->ClaimTarget(Target()), Target());
}

TEST_F(TabDownloadTest, ADownloadThePageStartsMeanwhileIsStillThePages) {
  Start();
  // P1 from PAGE-FRAME arrives while the tab download is waiting for its reply. It is passed to
  // OnBeforeDownload as the page's own and does not stop G1 from completing afterwards.
  manager->HandleEvent("Browser.downloadWillBegin",
                       {{"guid", "P1"}, {"frameId", "PAGE-FRAME"}, {"url", "http://x/p"}});
  EXPECT_EQ(pageDownloads, std::vector<std::string>{"http://x/p"});
  Reply(Navigated(kBecameDownload));
  Begin();
  Progress("completed");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first);
}

TEST_F(TabDownloadTest, ABrowserThatGoesAwayFailsTheDownloadAndFreesTheTab) {
  Start();
  Reply(Navigated(kBecameDownload));
  Begin();
  std::ofstream(root + "/staging/G1.crdownload") << "part";
  // AbortAll reports the reason verbatim as the result, removes the partial file, and still hands
  // the tab back exactly once.
  manager->AbortAll("the browser has exited");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::make_pair(false, std::string("the browser has exited")));
  EXPECT_TRUE(fs::is_empty(root + "/staging"));
  EXPECT_EQ(freed, std::vector<Outcome>{Outcome::Downloading});
}

TEST_F(TabDownloadTest, ASecondDownloadToTheSameNameReportsTheNameItWasSavedUnder) {
  Start();
  Reply(Navigated(kBecameDownload));
  Begin();
  Progress("completed");
  ASSERT_TRUE(result && result->first);
  // The same target again, through the same tab.
  manager->DownloadInTab(
      kUrl, Target(), "TAB-SESSION", "TAB-FRAME", [](Outcome) {},
      [this](bool ok, const std::string& r) {
        result = {ok, r};
      });
  Reply(Navigated(kBecameDownload));
  manager->HandleEvent("Browser.downloadWillBegin",
                       {{"guid", "G2"}, {"frameId", "TAB-FRAME"}, {"url", kUrl}});
  std::ofstream(root + "/staging/G2") << "second";
  manager->HandleEvent("Browser.downloadProgress", {{"guid", "G2"}, {"state", "completed"}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first) << result->second;
  EXPECT_EQ(result->second, root + "/out/a (2).bin");
  std::ifstream second(result->second);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "second");
  EXPECT_EQ(hostBegun.size(), 2u);
}

TEST_F(TabDownloadTest, ClosingStopsTheHostsDownloadsAndLeavesNothingPartial) {
  Start();
  Reply(Navigated(kBecameDownload));
  Begin();
  std::ofstream(root + "/staging/G1.crdownload") << "part";
  // AbortHostDownloads also sends Browser.cancelDownload for G1. The late completion below, with a
  // real G1 file in staging, must not produce the target.
  manager->AbortHostDownloads("the program closed before it was complete");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result,
            std::make_pair(false, std::string("the program closed before it was complete")));
  // The browser is still there and must stop writing the file.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "Browser.cancelDownload G1"), sent.end());
  EXPECT_TRUE(fs::is_empty(root + "/staging"));
  EXPECT_TRUE(fs::is_empty(root + "/out"));
  // A completion the browser reports late changes nothing.
  std::ofstream(root + "/staging/G1") << "payload";
  manager->HandleEvent("Browser.downloadProgress", {{"guid", "G1"}, {"state", "completed"}});
  EXPECT_FALSE(fs::exists(Target()));
}

// The fetch the host falls back on, with the browser's answers played by hand.
class FetchDownloadTest : public ::testing::Test {
 protected:
  FetchDownloadTest() {
    char name[] = "/tmp/tolvanek-fetch-XXXXXX";
    root = ::mkdtemp(name);
    // Only the handlers for Network.loadNetworkResource and IO.read are kept, in the order sent.
    // Answer then plays the load reply first and each read after it.
    manager = std::make_unique<DownloadManager>([this](const std::string& method, json,
                                                       CdpConnection::ReplyHandler done,
                                                       const std::string&) {
      if (method == "Network.loadNetworkResource" || method == "IO.read")
        pending.push_back(std::move(done));
    });
    manager->OnHostDownloadBegins = [this](const DownloadItem& item) { begun.push_back(item.Url); };
  }
  ~FetchDownloadTest() override {
    manager.reset();
    fs::remove_all(root);
  }
  void Fetch() {
    manager->Fetch(kUrl, root + "/a.bin", "FRAME", "PAGE", [this](bool ok, const std::string& r) {
      result = {ok, r};
    });
  }
  // Answers the oldest outstanding command.
  void Answer(json res) {
    ASSERT_FALSE(pending.empty());
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(CdpReply{true, std::move(res), ""});
  }
  // Files lists root's entries sorted by name, so comparisons do not depend on directory order.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root;
  std::unique_ptr<DownloadManager> manager;
  std::vector<CdpConnection::ReplyHandler> pending;
  std::vector<std::string> begun;
  std::optional<std::pair<bool, std::string>> result;
};

TEST_F(FetchDownloadTest, EachFetchIsAnnouncedOnceAndReportsTheNameItSavedUnder) {
  // a.bin already exists before any fetch, yet the first fetch still reports a.bin. Only the name
  // this manager has already saved to is avoided, so the second fetch becomes "a (2).bin".
  std::ofstream(root + "/a.bin") << "older";
  Fetch();
  EXPECT_EQ(begun, std::vector<std::string>{kUrl});
  // The load reply names stream S. Each IO.read answer then gives a chunk, and eof true finishes
  // the file.
  Answer({{"resource", {{"success", true}, {"httpStatusCode", 200}, {"stream", "S"}}}});
  Answer({{"data", "first"}, {"eof", true}});
  ASSERT_TRUE(result && result->first);
  EXPECT_EQ(result->second, root + "/a.bin");
  Fetch();
  Answer({{"resource", {{"success", true}, {"httpStatusCode", 200}, {"stream", "S"}}}});
  Answer({{"data", "second"}, {"eof", true}});
  ASSERT_TRUE(result && result->first);
  EXPECT_EQ(result->second, root + "/a (2).bin");
  EXPECT_EQ(begun.size(), 2u);
  EXPECT_EQ(Files(), (std::vector<std::string>{"a (2).bin", "a.bin"}));
}

TEST_F(FetchDownloadTest, ClosingMidwayLeavesNoPartialFile) {
  Fetch();
  Answer({{"resource", {{"success", true}, {"httpStatusCode", 200}, {"stream", "S"}}}});
  Answer({{"data", "half"}, {"eof", false}});
  // After a read with eof false, one entry, the part file, exists in root. Aborting removes it,
  // and the outstanding read answered afterwards must not bring it back.
  EXPECT_EQ(Files().size(), 1u) << "the part file while it runs";
  manager->AbortHostDownloads("the program closed before it was complete");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->first);
  EXPECT_TRUE(Files().empty());
  // The read still outstanding is answered late: nothing is written.
  Answer({{"data", "rest"}, {"eof", true}});
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace tolvanek
