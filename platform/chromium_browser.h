// The browser component on Linux: a real Chromium child process driven over
// the DevTools protocol pipe.
#pragma once

#include <sys/types.h>

#include <asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/browser_component.h"
#include "platform/cdp_connection.h"
#include "platform/child_process.h"
#include "platform/downloads.h"
#include "platform/event_loop.h"
#include "platform/load_events.h"

namespace tolvanek {

class ChromiumBrowser : public BrowserComponent {
 public:
  explicit ChromiumBrowser(EventLoop& loop);
  // Kills and reaps whatever is left of the browser.
  ~ChromiumBrowser() override;
  ChromiumBrowser(const ChromiumBrowser&) = delete;
  ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

  bool CreateBrowser(const BrowserOptions& options) override;
  bool Initialized() const override { return state_ == State::Ready; }
  std::string LastError() const override { return lastError_; }

  void LoadURL(const std::string& url) override;
  void StopLoad() override;
  void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl,
                         std::function<void(const std::string& error)> done) override;
  void EvaluateInContext(const PageContext& context, const std::string& code) override;
  void TerminateExecution() override;

  void ShowDevTools() override;
  void SetUserAgentOverride(const std::string& userAgent) override;
  void SetProxyCredentials(const std::string& user, const std::string& password) override;

  void PrintToPDF(std::function<void(bool ok, std::string dataOrError)> done) override;
  void TakeSnapshot(int limitMs,
                    std::function<void(bool ok, std::string pngOrError)> done) override;
  void StartDownload(const std::string& url, const std::string& target,
                     std::function<void(bool ok, const std::string& error)> done) override;

  void GetWindowBounds(std::function<void(bool ok, WindowBounds)> done) override;
  void CloseBrowser(std::function<void()> done) override;

  // The browser's process id (its process group has the same id); -1 before
  // it was started.
  pid_t ProcessId() const { return pid_; }

 private:
  enum class State { Idle, Starting, Ready, Dying, Closing, Gone };

  // One attached target: the page, or a cross-site frame inside it.
  struct Session {
    std::string TargetId;
    std::string Type;
    std::map<int, std::string> ContextFrames;  // execution context -> frame
  };

  void Post(std::function<void()> work);
  void FindPageTarget();
  void AttachToPage(const std::string& targetId);
  void SetUpSession(const std::string& sessionId, std::function<void(bool ok)> done);
  void ProbeStartPage(std::function<void()> done);
  void StartPageLoaded();
  // Keeps a page operation until the start page has loaded.
  void AfterStartPage(std::function<void()> op);
  void FinishCreation();
  void CentreWindow();
  void FailCreation(const std::string& reason);

  void HandleEvent(const std::string& sessionId, const std::string& method,
                   const nlohmann::json& params);
  void HandleAttached(const nlohmann::json& params);
  void HandleBindingCalled(const std::string& sessionId, const nlohmann::json& params);
  void ReportProxyAuthFailed(const std::string& reason);
  void HandleAuthRequired(const std::string& sessionId, const nlohmann::json& params);
  void ArmNavigationFallback(int ms);
  void SendToFrameSessions(const std::string& method, const nlohmann::json& params);
  void UpdateFetch();

  void HandleDisconnect(const std::string& reason);
  void HandleProcessExit();
  void FinishGone();
  DownloadManager& Downloads();
  // A hidden tab the host's downloads are started from, so that the page
  // and its step stay as they are.
  struct DownloadTab {
    pid_t Browser = -1;  // the browser it lives in
    std::string TargetId;
    std::string SessionId;
    std::string UserAgent;  // override last applied to it
    bool FetchOn = false;   // proxy challenges are answered in it
  };
  void WithDownloadTab(std::function<void(std::optional<DownloadTab>)> use);
  void PrepareDownloadTab(DownloadTab& tab);
  void ReleaseDownloadTab(const DownloadTab& tab, bool reusable);
  void FetchDownload(const std::string& url, const std::string& target,
                     std::function<void(bool ok, const std::string&)> done);
  void RequestPageBytes(const std::string& method, nlohmann::json params, const std::string& what,
                        int limitMs, std::function<void(bool ok, std::string)> done);
  void FinishClose();

  EventLoop& loop_;
  State state_ = State::Idle;
  BrowserOptions options_;
  std::string lastError_;
  std::string goneReason_;
  // The page's target went away without our asking: its window was closed.
  bool pageClosed_ = false;
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<CdpConnection> connection_;
  pid_t pid_ = -1;
  asio::steady_timer createTimer_;
  asio::steady_timer killTimer_;
  asio::steady_timer navigationTimer_;
  asio::steady_timer pollTimer_;

  int targetLookups_ = 0;
  std::string pageTargetId_;
  std::string pageSession_;
  std::map<std::string, Session> sessions_;
  LoadEvents load_;
  std::vector<std::pair<PageContext, ProcessMessage>> earlyMessages_;
  // Creation ends before the start page has loaded. Until it has, page
  // operations wait and its load events are not reported.
  bool startPageLoading_ = true;
  bool startPageComplete_ = false;  // as the page itself said at set-up
  // A start page found complete may still report its loading stop late;
  // that stop must not end the first navigation of the script.
  bool startPageStopOwed_ = false;
  std::vector<std::function<void()>> afterStartPage_;

  std::string userAgent_;
  std::string proxyUser_;
  std::string proxyPassword_;
  bool fetchEnabled_ = false;
  std::set<std::string> authAttempts_;  // requests already answered with credentials

  std::vector<std::function<void()>> closeCallbacks_;
  std::unique_ptr<DownloadManager> downloads_;
  pid_t proxyAuthReported_ = 0;  // the browser a failed proxy login was reported for
  std::vector<DownloadTab> idleDownloadTabs_;
  pid_t downloadTabsRefusedBy_ = -1;  // the browser that could not make one
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvanek
