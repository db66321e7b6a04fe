// A long script of every step kind through the real program: no step starts
// before the one before it has finished, and every step runs once, in order.
// Two independent views agree: the run's own JSON record and a trace the
// page keeps of when each script step ran and what it found.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "run_record.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

// Sets loadedAt when the page's load event has fired; the picture from the
// slow route holds that event back a little.
const std::string kPage =
    "<!doctype html><title>%TITLE%</title>"
    "<script>window.loadedAt = 0;"
    "addEventListener('load', () => { window.loadedAt = Date.now(); });</script>"
    "<img src='/slow?ms=120'>"
    "<form action='/target.html' method='get'><input name='q' value='v'></form>";

std::string Page(const std::string& title) {
  std::string page = kPage;
  page.replace(page.find("%TITLE%"), 7, title);
  return page;
}

// Each script step appends one entry to the token tok_trace: its line, when
// its code began and ended, where it ran, and what the page knew then.
std::string Recorded(int line, const std::string& body) {
  return "var t0 = Date.now(); " + body + (body.empty() ? "" : "; ") +
         "external.SetGlobalVar('tok_trace', '<#tok_trace>' + [" + std::to_string(line) +
         ", t0, Date.now(), location.pathname + location.search, document.readyState, "
         "window.loadedAt || 0, window.loadEndCount || 0, window.includeCount || 0].join(',') + "
         "';')";
}

struct Planned {
  int Line = 0;
  std::string Kind;  // url, sleep, include, script
  int SleepMs = 0;
  int AwaitMs = 0;       // a script step that awaits at least this long
  bool Submits = false;  // a script step that submits the page's form
  std::string Path;      // url: the path and query it loads
};

struct Entry {
  int Line = 0;
  int64_t T0 = 0, T1 = 0;
  std::string Where, ReadyState;
  int64_t LoadedAt = 0;
  int LoadEndCount = 0, IncludeCount = 0;
};

std::vector<Entry> ParseTrace(const std::string& trace) {
  std::vector<Entry> entries;
  std::istringstream all(trace);
  std::string item;
  while (std::getline(all, item, ';')) {
    if (item.empty()) continue;
    std::istringstream in(item);
    std::vector<std::string> f;
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    if (f.size() != 8) {
      ADD_FAILURE() << "bad trace entry: " << item;
      continue;
    }
    entries.push_back(Entry{std::stoi(f[0]), std::stoll(f[1]), std::stoll(f[2]), f[3], f[4],
                            std::stoll(f[5]), std::stoi(f[6]), std::stoi(f[7])});
  }
  return entries;
}

std::string TokenValue(std::string tokens, const std::string& name) {
  if (tokens.rfind("\xEF\xBB\xBF", 0) == 0) tokens.erase(0, 3);
  std::istringstream in(tokens);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return "";
}

// A plain HTTP/1.0 GET to the local server.
std::string HttpGet(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) response.append(buf, n);
    }
  }
  ::close(fd);
  size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? "" : response.substr(body + 4);
}

class MixedScriptTest : public ::testing::Test {
 protected:
  MixedScriptTest() {
    site.Write("page.html", Page("Page"));
    site.Write("target.html", Page("Target"));
  }
  FixtureFolder site;
  SiteServer server{site.Path()};
  FixtureFolder f;
};

TEST_F(MixedScriptTest, SixtyStepsEachStartAfterThePreviousOneHasFinished) {
  constexpr int kBlocks = 6;
  std::string cmd;
  std::vector<Planned> plan;
  int line = 0;
  auto comment = [&](const std::string& text) {
    cmd += text + "\n";
    ++line;
  };
  auto step = [&](const std::string& text, const std::string& kind) -> Planned& {
    comment(text);
    plan.emplace_back();
    plan.back().Line = line;
    plan.back().Kind = kind;
    return plan.back();
  };
  for (int b = 0; b < kBlocks; ++b) {
    const int sleepMs = 80 + 20 * b;
    const int awaitMs = 60 + 10 * b;
    comment("# block " + std::to_string(b));
    const std::string path = "/page.html?s=" + std::to_string(line + 1);
    step(server.Url(path), "url").Path = path;
    step(Recorded(line + 1, ""), "script");
    step("sleep " + std::to_string(sleepMs), "sleep").SleepMs = sleepMs;
    step(Recorded(line + 1, ""), "script");
    step(b % 2 ? "include inc.js" : "include \"inc.js\"", "include");
    step(Recorded(line + 1, ""), "script");
    // Two kinds of awaited work: a timer, and a request to the server.
    std::string wait =
        b % 2 ? "await fetch('/slow?ms=" + std::to_string(awaitMs) + "')"
              : "await new Promise(r => setTimeout(r, " + std::to_string(awaitMs) + "))";
    step(Recorded(line + 1, wait), "script").AwaitMs = awaitMs;
    step(Recorded(line + 1, ""), "script");
    step(Recorded(line + 1, "document.forms[0].submit()"), "script").Submits = true;
    step(Recorded(line + 1, ""), "script");
  }
  ASSERT_EQ(plan.size(), 60u);
  f.Write("cmd.txt", cmd);
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nTimeout=15000\r\nLoadEndJS=end.js\r\n");
  f.Write("include/end.js",
          "window.loadEndCount = (window.loadEndCount || 0) + 1;\r\n"
          "window.loadEndAt = Date.now();\r\n");
  f.Write("include/inc.js", "window.includeCount = (window.includeCount || 0) + 1;\r\n");

  RunResult r = RunTolvanek(f);
  ASSERT_FALSE(r.TimedOut) << r.Stderr;
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;

  // --- the run's record: every step once, in order, none before its time ---
  auto runs = RunRecords(f);
  ASSERT_EQ(runs.size(), 1u);
  const nlohmann::json& steps = runs[0].Json.at("steps");
  ASSERT_EQ(steps.size(), plan.size());
  std::map<int, std::pair<int64_t, int64_t>> hostTimes;  // line -> start, end
  int64_t previousEnd = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    const nlohmann::json& s = steps[i];
    SCOPED_TRACE("line " + std::to_string(plan[i].Line));
    EXPECT_EQ(s.at("line"), plan[i].Line);
    EXPECT_EQ(s.at("kind"), plan[i].Kind);
    EXPECT_EQ(s.at("outcome"), "done") << s.value("error", "");
    auto start = IsoMillis(s.at("start").get<std::string>());
    ASSERT_TRUE(start);
    int64_t duration = s.at("duration_ms").get<int64_t>();
    // Starts and durations are cut to whole milliseconds.
    EXPECT_GE(*start, previousEnd - 2) << "began before the previous step had ended";
    previousEnd = *start + duration;
    if (plan[i].Kind == "sleep") {
      EXPECT_GE(duration, plan[i].SleepMs - 1);
    }
    hostTimes[plan[i].Line] = {*start, previousEnd};
  }

  // --- the page's own trace ---
  std::vector<Entry> trace = ParseTrace(TokenValue(f.Read("token.txt"), "tok_trace"));
  std::vector<int> scriptLines, traceLines;
  for (const Planned& p : plan)
    if (p.Kind == "script") scriptLines.push_back(p.Line);
  for (const Entry& e : trace) traceLines.push_back(e.Line);
  ASSERT_EQ(traceLines, scriptLines) << "each script step runs once, in order";

  size_t next = 0;
  const Entry* previous = nullptr;
  int includesOnPage = 0;  // include steps since the latest page load
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].Kind == "url" || (i > 0 && plan[i - 1].Submits)) includesOnPage = 0;
    if (plan[i].Kind == "include") ++includesOnPage;
    if (plan[i].Kind != "script") continue;
    const Entry& e = trace[next++];
    const Planned& before = plan[i - 1];
    SCOPED_TRACE("line " + std::to_string(e.Line) + " after a " + before.Kind + " step");
    ASSERT_LE(e.T0, e.T1);
    // The page saw the step's code run within the host's start and end.
    EXPECT_GE(e.T0, hostTimes[e.Line].first - 2);
    EXPECT_LE(e.T1, hostTimes[e.Line].second + 2);
    if (previous) {
      EXPECT_GE(e.T0, previous->T1) << "overlaps the previous script step";
    }
    if (plan[i].AwaitMs) {
      EXPECT_GE(e.T1 - e.T0, plan[i].AwaitMs - 1) << "did not wait its promise";
    }

    bool afterLoad = before.Kind == "url" || before.Submits;
    if (afterLoad) {
      EXPECT_EQ(e.Where, before.Kind == "url" ? before.Path : "/target.html?q=v");
      EXPECT_EQ(e.ReadyState, "complete");
      EXPECT_GT(e.LoadedAt, 0) << "ran before the page's load event";
      EXPECT_LE(e.LoadedAt, e.T0);
      if (previous) {
        EXPECT_GE(e.LoadedAt, previous->T1);
      }
    }
    if (before.Kind == "sleep" && previous) {
      EXPECT_GE(e.T0 - previous->T1, before.SleepMs - 1) << "started before the wait was over";
    }
    // Each page load ran the load-end script once, before any step on it,
    // and each include ran once, before the step after it.
    EXPECT_EQ(e.LoadEndCount, 1);
    EXPECT_EQ(e.IncludeCount, includesOnPage);
    previous = &e;
  }

  // --- the server's view: each address step loaded its page once, in order ---
  std::istringstream requests(HttpGet(server.Port(), "/_requests"));
  std::vector<std::string> pages;
  int targets = 0;
  for (std::string req; std::getline(requests, req);) {
    if (req.rfind("GET /page.html", 0) == 0) pages.push_back(req.substr(4));
    if (req == "GET /target.html?q=v") ++targets;
  }
  std::vector<std::string> expectedPages;
  for (const Planned& p : plan)
    if (p.Kind == "url") expectedPages.push_back(p.Path);
  EXPECT_EQ(pages, expectedPages);
  EXPECT_EQ(targets, kBlocks);
}

}  // namespace
}  // namespace tolvanek::e2e
