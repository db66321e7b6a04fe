// What the window sees for each sequence of browser notifications.
#include "platform/load_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvanek {
namespace {

// M and F are frame ids. The constructor registers M as the main frame, so calls naming M log as
// "main" and calls naming F log under their id, "FRAME".
constexpr const char* M = "MAIN";
constexpr const char* F = "FRAME";

// Recorder turns each of the five sink callbacks into one text line in log, so a test can compare
// a whole sequence of notifications against a list of strings. The line forms are "before <who>
// <url>", "start <who> <url>", "end <who> <status>", "loading" or "stopped", and "address <who>
// <url>".
class Recorder {
 public:
  // Every lambda captures this, so each line lands in this object's own log.
  Recorder()
      : events(LoadEventSink{
            [this](const FrameInfo& f) { Add("before " + Who(f) + " " + f.Url); },
            [this](const FrameInfo& f) { Add("start " + Who(f) + " " + f.Url); },
            [this](const FrameInfo& f, int status) {
              Add("end " + Who(f) + " " + std::to_string(status));
            },
            [this](bool loading) { Add(loading ? "loading" : "stopped"); },
            [this](const FrameInfo& f, const std::string& url) {
              Add("address " + Who(f) + " " + url);
            },
        }) {
    // This runs before any step, so every sequence starts with M already known as the main frame.
    events.SetMainFrame(M);
  }
  LoadEvents events;
  std::vector<std::string> log;

 private:
  // A frame flagged IsMain prints as "main"; any other frame prints its Id, so F prints as
  // "FRAME".
  static std::string Who(const FrameInfo& f) { return f.IsMain ? "main" : f.Id; }
  void Add(std::string s) { log.push_back(std::move(s)); }
};

using Step = std::function<void(LoadEvents&)>;

// A Case pairs a list of steps, applied in order to a fresh recorder, with the exact log expected
// afterwards.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// A complete ordinary load of the main frame after its start.
std::vector<Step> MainLoad(const std::string& url, const std::string& loader, int status) {
  // The five steps from loading start to loading stop of one ordinary main-frame load. It has no
  // NavigationRequested or NavigationStarted, so cases that need them put them in front with Join.
  return {
      [=](LoadEvents& e) { e.LoadingStarted(M); },
      [=](LoadEvents& e) { e.DocumentResponse(loader, status); },
      [=](LoadEvents& e) { e.Committed(M, url, loader); },
      [=](LoadEvents& e) { e.MainLoadEventFired(); },
      [=](LoadEvents& e) { e.LoadingStopped(M); },
  };
}

// Join takes a by value and appends b to it, so both inputs can be temporaries.
std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LoadEventsCases : public ::testing::TestWithParam<Case> {};

TEST_P(LoadEventsCases, EmitTheComponentEvents) {
  // A new Recorder per case keeps state from leaking between sequences.
  Recorder r;
  for (const auto& step : GetParam().steps) step(r.events);
  EXPECT_EQ(r.log, GetParam().expected);
}

// Each instance is named by Case::name, so names must be unique. Three cases show edge behaviour.
// In unannounced_browser_navigation, NavigationStarted alone still produces "before". In
// no_second_stop, "before main " has an empty url because nothing was requested, and the extra
// LoadingStopped and FinishMainNavigation log nothing. In the status case, the uncommitted 204
// response is forgotten, so the committed data URL ends with status 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoadEventsCases,
    ::testing::Values(
        Case{"host_navigation",
             Join({[](LoadEvents& e) { e.NavigationRequested(M, "http://a/"); },
                   [](LoadEvents& e) { e.NavigationStarted(M, "http://a/"); }},
                  MainLoad("http://a/", "L1", 200)),
             {"before main http://a/", "loading", "start main http://a/", "address main http://a/",
              "end main 200", "stopped"}},
        Case{"unannounced_browser_navigation",  // history back, reload
             Join({[](LoadEvents& e) { e.NavigationStarted(M, "http://b/"); }},
                  MainLoad("http://b/", "L2", 404)),
             {"before main http://b/", "loading", "start main http://b/", "address main http://b/",
              "end main 404", "stopped"}},
        Case{
            "same_document_by_the_page",
            {[](LoadEvents& e) { e.Committed(M, "http://a/", "L1"); },
             [](LoadEvents& e) { e.LoadingStopped(M); }, [](LoadEvents& e) { e.LoadingStarted(M); },
             [](LoadEvents& e) { e.NavigatedWithinDocument(M, "http://a/#x"); },
             [](LoadEvents& e) { e.LoadingStopped(M); }},
            {"start main http://a/", "address main http://a/", "loading", "stopped",
             "before main http://a/", "loading", "address main http://a/#x", "stopped"}},
        Case{"sub_frame_load_leaves_the_loading_state_alone",
             {[](LoadEvents& e) { e.NavigationRequested(F, "http://f/"); },
              [](LoadEvents& e) { e.NavigationStarted(F, "http://f/"); },
              [](LoadEvents& e) { e.LoadingStarted(F); },
              [](LoadEvents& e) { e.DocumentResponse("LF", 200); },
              [](LoadEvents& e) { e.Committed(F, "http://f/", "LF"); },
              [](LoadEvents& e) { e.NavigatedWithinDocument(F, "http://f/#y"); },
              [](LoadEvents& e) { e.LoadingStopped(F); }},
             {"before FRAME http://f/", "start FRAME http://f/", "end FRAME 200"}},
        Case{"refused_navigation_still_stops",
             {[](LoadEvents& e) { e.NavigationRequested(M, "bad"); },
              [](LoadEvents& e) { e.FinishMainNavigation(); }},
             {"before main bad", "loading", "stopped"}},
        Case{"no_second_stop",
             Join(MainLoad("http://a/", "L1", 200),
                  {[](LoadEvents& e) { e.LoadingStopped(M); },
                   [](LoadEvents& e) { e.FinishMainNavigation(); }}),
             {"before main ", "loading", "start main http://a/", "address main http://a/",
              "end main 200", "stopped"}},
        Case{"status_of_an_uncommitted_response_does_not_stick",
             {[](LoadEvents& e) { e.NavigationStarted(M, "http://a/204"); },
              [](LoadEvents& e) { e.LoadingStarted(M); },
              [](LoadEvents& e) { e.DocumentResponse("L204", 204); },
              [](LoadEvents& e) { e.LoadingStopped(M); },
              [](LoadEvents& e) { e.NavigationStarted(M, "data:x"); },
              [](LoadEvents& e) { e.LoadingStarted(M); },
              [](LoadEvents& e) { e.Committed(M, "data:x", "L3"); },
              [](LoadEvents& e) { e.MainLoadEventFired(); },
              [](LoadEvents& e) { e.LoadingStopped(M); }},
             {"before main http://a/204", "loading", "stopped", "before main data:x", "loading",
              "start main data:x", "address main data:x", "end main 0", "stopped"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The count rises on a new NavigationRequested for M. It does not rise on the Started and
// Committed calls that belong to the same navigation.
TEST(LoadEvents, AFallbackSeesWhetherANewerNavigationBegan) {
  Recorder r;
  r.events.NavigationRequested(M, "http://a/");
  uint64_t first = r.events.MainNavigationCount();
  r.events.NavigationStarted(M, "http://a/");
  r.events.LoadingStarted(M);
  r.events.Committed(M, "http://a/", "L1");
  EXPECT_EQ(r.events.MainNavigationCount(), first) << "one navigation, one count";
  // The navigation stays open after commit until LoadingStopped of M.
  EXPECT_TRUE(r.events.MainNavigationOpen());
  r.events.NavigationRequested(M, "http://b/");
  EXPECT_GT(r.events.MainNavigationCount(), first);
  r.events.LoadingStopped(M);
  EXPECT_FALSE(r.events.MainNavigationOpen());
}

// After FrameDetached, the earlier request for F is forgotten, so a later NavigationStarted for
// the same id logs its own "before" line again.
TEST(LoadEvents, ADetachedFrameForgetsItsNavigation) {
  Recorder r;
  r.events.NavigationRequested(F, "http://f/");
  r.events.FrameDetached(F);
  // A new frame reusing nothing of the old: its start is announced afresh.
  r.events.NavigationStarted(F, "http://g/");
  EXPECT_EQ(r.log, (std::vector<std::string>{"before FRAME http://f/", "before FRAME http://g/"}));
}

}  // namespace
}  // namespace tolvanek
