// A browser component that records what the window asks of it and answers
// at once; tests raise its events by hand.
#pragma once

#include <string>
#include <vector>

#include "platform/browser_component.h"

namespace tolvanek {

// Every call the window makes is recorded in calls, scripts or evaluated. Most callbacks are run
// before the method returns; script callbacks, and downloads when holdDownloads is set, wait for
// the test.
class FakeBrowser : public BrowserComponent {
 public:
  // options is stored even when the create is refused. refuseCreates makes the first N creates
  // fail and later ones succeed, and created stays false on a refusal, so Initialized reports it.
  bool CreateBrowser(const BrowserOptions& o) override {
    calls.push_back("create");
    options = o;
    if (refuseCreates > 0) {
      --refuseCreates;
      return false;
    }
    created = true;
    return true;
  }
  bool Initialized() const override { return created; }
  std::string LastError() const override { return "refused by the test"; }
  void LoadURL(const std::string& url) override { calls.push_back("load " + url); }
  void StopLoad() override { calls.push_back("stop"); }
  void ExecuteJavaScript(const std::string& code, const std::string&,
                         std::function<void(const std::string&)> done) override {
    scripts.push_back(code);
    // A null done is not stored, so pendingScripts holds only callbacks a test can answer later.
    if (done) pendingScripts.push_back(std::move(done));
  }
  void EvaluateInContext(const PageContext& c, const std::string& code) override {
    evaluated.push_back({c, code});
  }
  void TerminateExecution() override { calls.push_back("terminate"); }
  void ShowDevTools() override { calls.push_back("devtools"); }
  void SetUserAgentOverride(const std::string& ua) override { calls.push_back("ua " + ua); }
  void SetProxyCredentials(const std::string& u, const std::string&) override {
    calls.push_back("proxy-credentials " + u);
  }
  void PrintToPDF(std::function<void(bool, std::string)> done) override {
    done(true, "%PDF-1.4 fake");
  }
  void TakeSnapshot(int, std::function<void(bool, std::string)> done) override {
    done(false, "no snapshot in the fake");
  }
  // The requested target is recorded in calls, while the reply may name a different path through
  // downloadSavedAs. This is how the window test sees a file saved under a name it did not ask
  // for.
  void StartDownload(const std::string& url, const std::string& target,
                     std::function<void(bool, const std::string&)> done) override {
    calls.push_back("download " + url + " -> " + target);
    if (holdDownloads) {
      heldDownloads.push_back(std::move(done));
      return;
    }
    done(true, downloadSavedAs.empty() ? target : downloadSavedAs);
  }
  void GetWindowBounds(std::function<void(bool, WindowBounds)> done) override {
    done(true, bounds);
  }
  void CloseBrowser(std::function<void()> done) override {
    calls.push_back("close");
    // created is cleared before done runs, so done already sees Initialized() as false.
    created = false;
    done();
  }

  std::vector<std::string> calls;
  std::vector<std::string> scripts;
  std::vector<std::function<void(const std::string&)>> pendingScripts;
  std::vector<std::pair<PageContext, std::string>> evaluated;
  BrowserOptions options;
  WindowBounds bounds{10, 20, 1024, 768};
  int refuseCreates = 0;
  // Downloads are answered with this path (empty: their target), or held
  // until the test answers them.
  std::string downloadSavedAs;
  bool holdDownloads = false;
  std::vector<std::function<void(bool, const std::string&)>> heldDownloads;
  bool created = false;
};

}  // namespace tolvanek
