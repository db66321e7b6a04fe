#include "platform/chromium_browser.h"

#include <algorithm>
#include <asio/post.hpp>

#include "platform/base/text.h"
#include "platform/base64.h"
#include "platform/binding_payload.h"
#include "platform/browser_switches.h"

namespace tolvanek {

using nlohmann::json;

namespace {

// Start-up takes under a second; this much without a usable page means the
// browser will not come.
constexpr int kCreateTimeoutMs = 20000;
// How often start-up looks again for the page target.
constexpr int kStartPollMs = 50;
// A start page still loading at creation reports its loading stop; this long
// without one, page operations go ahead all the same.
constexpr int kStartPageSettleMs = 3000;
// Looks for the start page's own target before any page target is taken.
constexpr int kStartPageLookups = 20;
// Time a browser gets to exit by itself (asked to close, or after its pipe
// closed) before its process group is killed.
constexpr int kExitGraceMs = 3000;
// A navigation the browser reported as failed, turned into a download or
// kept inside the document normally reports its loading stop at once; this
// long without one, the stop is given in its place.
constexpr int kNavigationSettleMs = 3000;
// Same for a stopped load.
constexpr int kStopSettleMs = 1000;
// A page that does not answer a trivial evaluation within this time is
// running script that has to be ended.
constexpr int kBusyProbeMs = 300;
// Lines of the browser's own output quoted when it failed to start.
constexpr size_t kQuotedOutputLines = 6;

std::string NotRunning() {
  return "the browser is not running";
}

// Fetch.enable for a session whose requests may meet a proxy asking for
// credentials; every request it pauses is continued by the event handler.
json ProxyAuthFetch() {
  return {{"handleAuthRequests", true}, {"patterns", json::array({{{"urlPattern", "*"}}})}};
}

std::string StringOr(const json& j, const char* key, const std::string& fallback = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int IntOr(const json& j, const char* key, int fallback = 0) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int>() : fallback;
}

// The error a failed evaluation reports: "SyntaxError: Unexpected token ')'",
// "Error: boom", or the thrown value.
std::string ExceptionText(const json& details) {
  auto exception = details.find("exception");
  if (exception != details.end() && exception->is_object()) {
    std::string description = StringOr(*exception, "description");
    if (!description.empty()) return description.substr(0, description.find('\n'));
    auto value = exception->find("value");
    if (value != exception->end()) {
      return "Uncaught " + (value->is_string() ? value->get<std::string>() : value->dump());
    }
  }
  std::string text = StringOr(details, "text", "Uncaught exception");
  return text.empty() ? "Uncaught exception" : text;
}

// The last lines of the browser's console output, for an error message.
std::string OutputSummary(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() > kQuotedOutputLines)
    lines.erase(lines.begin(), lines.end() - kQuotedOutputLines);
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

bool HasWhitespace(const std::string& s) {
  for (unsigned char c : s) {
    if (c <= ' ') return true;
  }
  return false;
}

}  // namespace

ChromiumBrowser::ChromiumBrowser(EventLoop& loop)
    : loop_(loop),
      createTimer_(loop.Context()),
      killTimer_(loop.Context()),
      navigationTimer_(loop.Context()),
      pollTimer_(loop.Context()),
      load_(LoadEventSink{
          [this](const FrameInfo& f) {
            Post([this, f] {
              if (OnBeforeBrowse) OnBeforeBrowse(f);
            });
          },
          [this](const FrameInfo& f) {
            Post([this, f] {
              if (OnLoadStart) OnLoadStart(f);
            });
          },
          [this](const FrameInfo& f, int status) {
            Post([this, f, status] {
              if (OnLoadEnd) OnLoadEnd(f, status);
            });
          },
          [this](bool isLoading) {
            Post([this, isLoading] {
              if (OnLoadingStateChange) OnLoadingStateChange(isLoading);
            });
          },
          [this](const FrameInfo& f, const std::string& url) {
            Post([this, f, url] {
              if (OnAddressChange) OnAddressChange(f, url);
            });
          },
      }) {}

ChromiumBrowser::~ChromiumBrowser() {
  *alive_ = false;
  connection_.reset();
  child_.reset();  // kills and reaps the whole group
}

void ChromiumBrowser::Post(std::function<void()> work) {
  std::weak_ptr<bool> alive = alive_;
  asio::post(loop_.Context(), [alive, work = std::move(work)] {
    if (!alive.expired()) work();
  });
}

// ---------------------------------------------------------------- creation

bool ChromiumBrowser::CreateBrowser(const BrowserOptions& options) {
  if (state_ != State::Idle && state_ != State::Gone) {
    lastError_ = "starting the browser: it is already running";
    return false;
  }
  lastError_.clear();
  std::string binary = ResolveBrowserBinary(options.Executable);
  if (binary.empty()) {
    lastError_ =
        "starting the browser: no browser executable found at \"" + options.Executable + "\"";
    return false;
  }

  // A component may be created again after its browser went away.
  connection_.reset();
  child_.reset();
  sessions_.clear();
  earlyMessages_.clear();
  authAttempts_.clear();
  load_.Reset();
  pageTargetId_.clear();
  pageSession_.clear();
  targetLookups_ = 0;
  fetchEnabled_ = false;
  goneReason_.clear();
  pageClosed_ = false;
  startPageLoading_ = true;
  startPageComplete_ = false;
  startPageStopOwed_ = false;
  afterStartPage_.clear();

  options_ = options;
  proxyUser_ = options.Proxy.Username;
  proxyPassword_ = options.Proxy.Password;

  std::vector<std::string> argv = {binary};
  for (auto& s : BrowserSwitches(options, StartPageUrl(options.Title)))
    argv.push_back(std::move(s));

  child_ = std::make_unique<ChildProcess>(loop_.Context());
  std::string error;
  if (!child_->Start(argv, error)) {
    lastError_ = "starting the browser: " + error;
    child_.reset();
    return false;
  }
  pid_ = child_->Pid();
  child_->OnExit = [this] { HandleProcessExit(); };

  connection_ = std::make_unique<CdpConnection>(loop_.Context(), child_->TakeReplyFd(),
                                                child_->TakeCommandFd());
  connection_->OnClosed = [this](const std::string& reason) { HandleDisconnect(reason); };
  connection_->SetEventHandler("", [this](const std::string& method, const json& params) {
    HandleEvent("", method, params);
  });
  connection_->Start();
  state_ = State::Starting;

  std::weak_ptr<bool> alive = alive_;
  createTimer_.expires_after(std::chrono::milliseconds(kCreateTimeoutMs));
  createTimer_.async_wait([this, alive](const asio::error_code& ec) {
    if (alive.expired() || ec || state_ != State::Starting) return;
    FailCreation("no answer within " + std::to_string(kCreateTimeoutMs / 1000) + " s");
  });

  FindPageTarget();
  return true;
}

void ChromiumBrowser::FindPageTarget() {
  std::weak_ptr<bool> alive = alive_;
  connection_->Send("Target.getTargets", json::object(), [this, alive](const CdpReply& reply) {
    if (alive.expired() || state_ != State::Starting) return;
    if (!reply.Ok) {
      FailCreation("listing targets: " + reply.Error);
      return;
    }
    // Our start page; any other page (restored from an old profile) only
    // when it is the one there is.
    std::string start = StartPageUrl(options_.Title), fallback;
    for (const auto& info : reply.Result.value("targetInfos", json::array())) {
      if (StringOr(info, "type") != "page") continue;
      if (StringOr(info, "url") == start) {
        AttachToPage(StringOr(info, "targetId"));
        return;
      }
      if (fallback.empty()) fallback = StringOr(info, "targetId");
    }
    if (!fallback.empty() && ++targetLookups_ > kStartPageLookups) {
      AttachToPage(fallback);
      return;
    }
    pollTimer_.expires_after(std::chrono::milliseconds(kStartPollMs));
    pollTimer_.async_wait([this, alive](const asio::error_code& ec) {
      if (alive.expired() || ec || state_ != State::Starting) return;
      FindPageTarget();
    });
  });
}

void ChromiumBrowser::AttachToPage(const std::string& targetId) {
  std::weak_ptr<bool> alive = alive_;
  pageTargetId_ = targetId;
  connection_->Send(
      "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}},
      [this, alive, targetId](const CdpReply& reply) {
        if (alive.expired() || state_ != State::Starting) return;
        std::string sessionId = reply.Ok ? StringOr(reply.Result, "sessionId") : "";
        if (sessionId.empty()) {
          FailCreation("attaching to the page: " + (reply.Ok ? "no session" : reply.Error));
          return;
        }
        pageSession_ = sessionId;
        sessions_[sessionId] = Session{targetId, "page", {}};
        connection_->SetEventHandler(sessionId,
                                     [this, sessionId](const std::string& m, const json& p) {
                                       HandleEvent(sessionId, m, p);
                                     });
        load_.SetMainFrame(targetId);
        connection_->Send(
            "Page.getFrameTree", json::object(),
            [this, alive](const CdpReply& tree) {
              if (alive.expired() || !tree.Ok) return;
              std::string root = StringOr(
                  tree.Result.value("frameTree", json::object()).value("frame", json::object()),
                  "id");
              if (!root.empty()) load_.SetMainFrame(root);
            },
            sessionId);
        if (!options_.DownloadDir.empty()) {
          connection_->Send("Browser.setDownloadBehavior", {{"behavior", "allowAndName"},
                                                            {"downloadPath", options_.DownloadDir},
                                                            {"eventsEnabled", true}});
        }
        // Creation ends with the set-up and the start page's answer; both
        // are asked for at once.
        auto remaining = std::make_shared<int>(2);
        auto oneDone = [this, alive, remaining] {
          if (alive.expired() || state_ != State::Starting) return;
          if (--*remaining == 0) FinishCreation();
        };
        SetUpSession(sessionId, [this, alive, oneDone](bool ok) {
          if (alive.expired() || state_ != State::Starting) return;
          if (!ok) {
            FailCreation("setting up the page failed");
            return;
          }
          oneDone();
        });
        ProbeStartPage(oneDone);
      });
}

void ChromiumBrowser::SetUpSession(const std::string& sessionId,
                                   std::function<void(bool ok)> done) {
  std::weak_ptr<bool> alive = alive_;
  struct Progress {
    int remaining = 0;
    bool ok = true;
  };
  auto progress = std::make_shared<Progress>();
  auto send = [&](const std::string& method, json params, bool essential) {
    ++progress->remaining;
    connection_->Send(
        method, std::move(params),
        [alive, progress, essential, done](const CdpReply& reply) {
          if (alive.expired()) return;
          if (!reply.Ok && essential) progress->ok = false;
          if (--progress->remaining == 0 && done) done(progress->ok);
        },
        sessionId);
  };
  send("Page.enable", json::object(), true);
  send("Network.enable", json::object(), false);
  // Runtime first: a binding added before it is missing in new documents.
  send("Runtime.enable", json::object(), true);
  if (!options_.BindingName.empty()) {
    send("Runtime.addBinding", {{"name", options_.BindingName}}, true);
  }
  if (!options_.PageScript.empty()) {
    send("Page.addScriptToEvaluateOnNewDocument",
         {{"source", options_.PageScript}, {"runImmediately", true}}, true);
  }
  if (!userAgent_.empty())
    send("Emulation.setUserAgentOverride", {{"userAgent", userAgent_}}, false);
  if (!proxyUser_.empty()) {
    send("Fetch.enable", ProxyAuthFetch(), false);
    fetchEnabled_ = true;
  }
  // Cross-site frames become targets of their own; they wait until set up.
  send("Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, false);
  send("Runtime.runIfWaitingForDebugger", json::object(), false);
}

void ChromiumBrowser::ProbeStartPage(std::function<void()> done) {
  std::weak_ptr<bool> alive = alive_;
  // A start page that loaded before we attached reports no more load
  // events; one still loading (or not yet committed: the empty document)
  // is waited for by its loading stop.
  connection_->Send(
      "Runtime.evaluate",
      {{"expression", "document.readyState === 'complete' && location.href !== 'about:blank'"},
       {"returnByValue", true}},
      [alive, this, done](const CdpReply& reply) {
        if (alive.expired()) return;
        startPageComplete_ =
            reply.Ok && reply.Result.value("result", json::object()).value("value", false) == true;
        done();
      },
      pageSession_);
}

void ChromiumBrowser::StartPageLoaded() {
  if (!startPageLoading_) return;
  startPageLoading_ = false;
  pollTimer_.cancel();
  auto ops = std::move(afterStartPage_);
  afterStartPage_.clear();
  for (auto& op : ops) op();
}

void ChromiumBrowser::AfterStartPage(std::function<void()> op) {
  afterStartPage_.push_back(std::move(op));
}

void ChromiumBrowser::FinishCreation() {
  state_ = State::Ready;
  createTimer_.cancel();
  pollTimer_.cancel();
  if (startPageLoading_ && startPageComplete_) {
    startPageStopOwed_ = true;
    StartPageLoaded();
  } else if (startPageLoading_) {
    std::weak_ptr<bool> alive = alive_;
    pollTimer_.expires_after(std::chrono::milliseconds(kStartPageSettleMs));
    pollTimer_.async_wait([this, alive](const asio::error_code& ec) {
      if (alive.expired() || ec || state_ != State::Ready) return;
      StartPageLoaded();
    });
  }
  if (!options_.Headless && !options_.Positioned) CentreWindow();
  Post([this] {
    if (OnAfterCreated) OnAfterCreated();
  });
  for (auto& [context, message] : earlyMessages_) {
    Post([this, context = context, message = message] {
      if (OnProcessMessageReceived) OnProcessMessageReceived(context, message);
    });
  }
  earlyMessages_.clear();
}

void ChromiumBrowser::CentreWindow() {
  // Chromium places a new window where it likes; the screen's size is known
  // only to the page.
  std::weak_ptr<bool> alive = alive_;
  connection_->Send(
      "Runtime.evaluate",
      {{"expression",
        "[screen.availLeft || 0, screen.availTop || 0, screen.availWidth, screen.availHeight]"},
       {"returnByValue", true}},
      [this, alive](const CdpReply& reply) {
        if (alive.expired() || state_ != State::Ready || !reply.Ok) return;
        const json& area = reply.Result.value("result", json::object()).value("value", json());
        if (!area.is_array() || area.size() != 4) return;
        for (const auto& n : area) {
          if (!n.is_number()) return;
        }
        connection_->Send(
            "Browser.getWindowForTarget", {{"targetId", pageTargetId_}},
            [this, alive, area](const CdpReply& window) {
              if (alive.expired() || state_ != State::Ready || !window.Ok) return;
              const json& bounds = window.Result.value("bounds", json::object());
              int width = IntOr(bounds, "width"), height = IntOr(bounds, "height");
              int left = area[0].get<int>() + (area[2].get<int>() - width) / 2;
              int top = area[1].get<int>() + (area[3].get<int>() - height) / 2;
              connection_->Send(
                  "Browser.setWindowBounds",
                  {{"windowId", IntOr(window.Result, "windowId")},
                   {"bounds", {{"left", std::max(left, 0)}, {"top", std::max(top, 0)}}}});
            });
      },
      pageSession_);
}

void ChromiumBrowser::FailCreation(const std::string& reason) {
  if (state_ != State::Starting) return;
  HandleDisconnect(reason);
  // A browser that did not come up in time gets no grace period.
  if (state_ == State::Dying && child_ && child_->Running()) {
    child_->KillAndReap();
    FinishGone();
  }
}

// ------------------------------------------------------------------ events

void ChromiumBrowser::HandleEvent(const std::string& sessionId, const std::string& method,
                                  const json& params) {
  if (state_ == State::Gone || state_ == State::Idle) return;
  auto session = sessions_.find(sessionId);

  if (method == "Browser.downloadWillBegin" || method == "Browser.downloadProgress") {
    Downloads().HandleEvent(method, params);
    return;
  }
  if (method == "Target.attachedToTarget") {
    // Our own attach to the page is reported on the browser's session;
    // only frames and workers attached on a page's behalf are handled here.
    if (!sessionId.empty()) HandleAttached(params);
    return;
  }
  if (method == "Target.detachedFromTarget") {
    std::string child = StringOr(params, "sessionId");
    if (!child.empty() && child != pageSession_) {
      sessions_.erase(child);
      connection_->RemoveEventHandler(child);
    } else if (!child.empty() && state_ == State::Ready) {
      pageClosed_ = true;
    }
    return;
  }
  if (method == "Runtime.executionContextCreated") {
    if (session == sessions_.end()) return;
    const json& context = params.value("context", json::object());
    std::string frameId = StringOr(context.value("auxData", json::object()), "frameId");
    session->second.ContextFrames[IntOr(context, "id")] = frameId;
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    if (session != sessions_.end()) {
      session->second.ContextFrames.erase(IntOr(params, "executionContextId"));
    }
    return;
  }
  if (method == "Runtime.executionContextsCleared") {
    if (session != sessions_.end()) session->second.ContextFrames.clear();
    return;
  }
  if (method == "Runtime.bindingCalled") {
    HandleBindingCalled(sessionId, params);
    return;
  }
  if (method == "Fetch.requestPaused") {
    // Paused only so that proxy challenges reach us; every request goes on.
    connection_->Send("Fetch.continueRequest", {{"requestId", StringOr(params, "requestId")}},
                      nullptr, sessionId);
    return;
  }
  if (method == "Fetch.authRequired") {
    HandleAuthRequired(sessionId, params);
    return;
  }
  if (method == "Inspector.targetCrashed" && sessionId == pageSession_) {
    if (state_ != State::Ready) return;
    load_.FinishMainNavigation();
    Post([this] {
      if (OnRendererGone) OnRendererGone("the page's renderer process crashed");
    });
    return;
  }

  // Load events: the start page's own are not the script's business.
  if (!pageSession_.empty() && sessionId == pageSession_ &&
      (startPageLoading_ || startPageStopOwed_)) {
    bool mainFrame = load_.IsMain(StringOr(params, "frameId"));
    if (method == "Page.frameStoppedLoading" && mainFrame) {
      startPageStopOwed_ = false;
      StartPageLoaded();
      return;
    }
    if (startPageLoading_) return;
    // Once a navigation of ours has begun, a stop is its own.
    if ((method == "Page.frameStartedNavigating" || method == "Page.frameStartedLoading" ||
         method == "Page.frameRequestedNavigation") &&
        mainFrame) {
      startPageStopOwed_ = false;
    }
  }
  if (state_ != State::Ready) return;
  if (method == "Page.frameRequestedNavigation") {
    std::string disposition = StringOr(params, "disposition", "currentTab");
    if (disposition == "currentTab") {
      load_.NavigationRequested(StringOr(params, "frameId"), StringOr(params, "url"));
    }
  } else if (method == "Page.frameStartedNavigating") {
    load_.NavigationStarted(StringOr(params, "frameId"), StringOr(params, "url"));
  } else if (method == "Page.frameStartedLoading") {
    load_.LoadingStarted(StringOr(params, "frameId"));
  } else if (method == "Network.responseReceived") {
    if (StringOr(params, "type") == "Document") {
      load_.DocumentResponse(StringOr(params, "loaderId"),
                             IntOr(params.value("response", json::object()), "status"));
    }
  } else if (method == "Page.frameNavigated") {
    const json& frame = params.value("frame", json::object());
    load_.Committed(StringOr(frame, "id"), StringOr(frame, "url") + StringOr(frame, "urlFragment"),
                    StringOr(frame, "loaderId"));
  } else if (method == "Page.navigatedWithinDocument") {
    load_.NavigatedWithinDocument(StringOr(params, "frameId"), StringOr(params, "url"));
  } else if (method == "Page.loadEventFired") {
    // A cross-site frame's session reports its own document's load event.
    if (sessionId == pageSession_) load_.MainLoadEventFired();
  } else if (method == "Page.frameStoppedLoading") {
    load_.LoadingStopped(StringOr(params, "frameId"));
  } else if (method == "Page.frameDetached") {
    // A frame moving to a process of its own lives on in its new session.
    if (StringOr(params, "reason") != "swap") load_.FrameDetached(StringOr(params, "frameId"));
  }
}

void ChromiumBrowser::HandleAttached(const json& params) {
  if (state_ != State::Starting && state_ != State::Ready) return;
  std::string sessionId = StringOr(params, "sessionId");
  const json& info = params.value("targetInfo", json::object());
  std::string type = StringOr(info, "type");
  if (sessionId.empty()) return;
  if (type == "iframe" || type == "page") {
    sessions_[sessionId] = Session{StringOr(info, "targetId"), type, {}};
    connection_->SetEventHandler(sessionId, [this, sessionId](const std::string& m, const json& p) {
      HandleEvent(sessionId, m, p);
    });
    SetUpSession(sessionId, nullptr);
    return;
  }
  // Workers get nothing from us; they only must not stay paused.
  connection_->Send("Runtime.runIfWaitingForDebugger", json::object(), nullptr, sessionId);
  connection_->Send("Target.detachFromTarget", {{"sessionId", sessionId}});
}

void ChromiumBrowser::HandleBindingCalled(const std::string& sessionId, const json& params) {
  BindingSession origin;
  origin.Id = sessionId;
  auto session = sessions_.find(sessionId);
  if (session != sessions_.end()) {
    origin.Known = true;
    origin.RootFrameId = sessionId == pageSession_ ? load_.MainFrame() : session->second.TargetId;
    origin.ContextFrames = &session->second.ContextFrames;
  }
  auto call = DecodeBindingCall(params, options_.BindingName, origin, load_.MainFrame());
  if (!call) return;
  PageContext context = std::move(call->Context);
  ProcessMessage message = std::move(call->Message);

  if (state_ == State::Starting) {
    earlyMessages_.emplace_back(context, message);
    return;
  }
  if (state_ != State::Ready) return;
  Post([this, context, message] {
    if (OnProcessMessageReceived) OnProcessMessageReceived(context, message);
  });
}

void ChromiumBrowser::HandleAuthRequired(const std::string& sessionId, const json& params) {
  std::string requestId = StringOr(params, "requestId");
  const json& challenge = params.value("authChallenge", json::object());
  json response;
  if (StringOr(challenge, "source") == "Proxy" && !proxyUser_.empty()) {
    // Credentials that were refused once are not offered again for the same
    // request: the proxy would ask forever.
    if (authAttempts_.size() > 1024) authAttempts_.clear();
    if (authAttempts_.insert(requestId).second) {
      response = {{"response", "ProvideCredentials"},
                  {"username", proxyUser_},
                  {"password", proxyPassword_}};
    } else {
      response = {{"response", "CancelAuth"}};
      ReportProxyAuthFailed("the proxy " + StringOr(challenge, "origin") +
                            " refused ProxyUsername " + proxyUser_ + " and its ProxyPassword");
    }
  } else {
    response = {{"response", "Default"}};
  }
  connection_->Send("Fetch.continueWithAuth",
                    {{"requestId", requestId}, {"authChallengeResponse", response}}, nullptr,
                    sessionId);
}

// Without it the page would simply show the proxy's refusal, and the run
// would look fine.
void ChromiumBrowser::ReportProxyAuthFailed(const std::string& reason) {
  if (proxyAuthReported_ == pid_) return;
  proxyAuthReported_ = pid_;
  Post([this, reason] {
    if (OnProxyAuthFailed) OnProxyAuthFailed(reason);
  });
}

void ChromiumBrowser::ArmNavigationFallback(int ms) {
  std::weak_ptr<bool> alive = alive_;
  uint64_t count = load_.MainNavigationCount();
  navigationTimer_.expires_after(std::chrono::milliseconds(ms));
  navigationTimer_.async_wait([this, alive, count](const asio::error_code& ec) {
    if (alive.expired() || ec || state_ != State::Ready) return;
    if (load_.MainNavigationCount() == count && load_.MainNavigationOpen()) {
      load_.FinishMainNavigation();
    }
  });
}

void ChromiumBrowser::SendToFrameSessions(const std::string& method, const json& params) {
  for (const auto& [id, session] : sessions_) {
    if (session.Type == "page" || session.Type == "iframe") {
      connection_->Send(method, params, nullptr, id);
    }
  }
}

void ChromiumBrowser::UpdateFetch() {
  bool wanted = !proxyUser_.empty();
  if (wanted == fetchEnabled_) return;
  fetchEnabled_ = wanted;
  if (wanted) {
    SendToFrameSessions("Fetch.enable", ProxyAuthFetch());
  } else {
    SendToFrameSessions("Fetch.disable", json::object());
  }
}

// -------------------------------------------------------------- operations

void ChromiumBrowser::LoadURL(const std::string& url) {
  if (state_ != State::Ready) return;
  if (startPageLoading_) return AfterStartPage([this, url] { LoadURL(url); });
  load_.NavigationRequested(load_.MainFrame(), url);
  std::weak_ptr<bool> alive = alive_;
  connection_->Send(
      "Page.navigate", {{"url", url}},
      [this, alive](const CdpReply& reply) {
        if (alive.expired() || state_ != State::Ready) return;
        if (!reply.Ok) {
          // Refused outright (not a URL): nothing started, nothing will stop.
          load_.FinishMainNavigation();
          return;
        }
        bool failed = !StringOr(reply.Result, "errorText").empty();
        bool download = reply.Result.value("isDownload", false);
        bool sameDocument = StringOr(reply.Result, "loaderId").empty();
        if (failed || download || sameDocument) ArmNavigationFallback(kNavigationSettleMs);
      },
      pageSession_);
}

void ChromiumBrowser::StopLoad() {
  if (state_ != State::Ready) return;
  if (startPageLoading_) return AfterStartPage([this] { StopLoad(); });
  std::weak_ptr<bool> alive = alive_;
  connection_->Send(
      "Page.stopLoading", json::object(),
      [this, alive](const CdpReply&) {
        if (alive.expired() || state_ != State::Ready) return;
        if (load_.MainNavigationOpen()) ArmNavigationFallback(kStopSettleMs);
      },
      pageSession_);
}

void ChromiumBrowser::ExecuteJavaScript(const std::string& code, const std::string& scriptUrl,
                                        std::function<void(const std::string& error)> done) {
  if (state_ != State::Ready) {
    if (done) Post([done] { done(NotRunning()); });
    return;
  }
  // Run in the empty document before the start page, the code would be lost.
  if (startPageLoading_) {
    return AfterStartPage(
        [this, code, scriptUrl, done] { ExecuteJavaScript(code, scriptUrl, done); });
  }
  std::string expression = code;
  if (!scriptUrl.empty() && !HasWhitespace(scriptUrl)) {
    expression += "\n//# sourceURL=" + scriptUrl;
  }
  std::weak_ptr<bool> alive = alive_;
  // With a completion callback the reply waits for the promise the code
  // returns (a script step's async wrapper), so `done` means "finished".
  json params = {{"expression", expression}};
  if (done) params["awaitPromise"] = true;
  connection_->Send(
      "Runtime.evaluate", std::move(params),
      [this, alive, done](const CdpReply& reply) {
        if (alive.expired() || !done) return;
        std::string error;
        if (!reply.Ok) {
          error = reply.Error.empty() ? NotRunning() : reply.Error;
        } else if (reply.Result.contains("exceptionDetails")) {
          error = ExceptionText(reply.Result["exceptionDetails"]);
        }
        Post([done, error] { done(error); });
      },
      pageSession_);
}

void ChromiumBrowser::EvaluateInContext(const PageContext& context, const std::string& code) {
  if (state_ != State::Ready) return;
  std::string sessionId = context.SessionId.empty() ? pageSession_ : context.SessionId;
  if (sessions_.count(sessionId) == 0) return;  // that frame is gone
  json params = {{"expression", code}};
  if (context.ContextId != 0) params["contextId"] = context.ContextId;
  connection_->Send("Runtime.evaluate", std::move(params), nullptr, sessionId);
}

void ChromiumBrowser::TerminateExecution() {
  if (state_ != State::Ready) return;
  if (startPageLoading_) return AfterStartPage([this] { TerminateExecution(); });
  // Terminating when nothing runs would kill the next script instead, so
  // only a page that cannot answer a trivial evaluation is interrupted.
  std::weak_ptr<bool> alive = alive_;
  auto answered = std::make_shared<bool>(false);
  connection_->Send(
      "Runtime.evaluate", {{"expression", "0"}}, [answered](const CdpReply&) { *answered = true; },
      pageSession_);
  auto timer = std::make_shared<asio::steady_timer>(loop_.Context());
  timer->expires_after(std::chrono::milliseconds(kBusyProbeMs));
  timer->async_wait([this, alive, answered, timer](const asio::error_code& ec) {
    if (alive.expired() || ec || *answered || state_ != State::Ready) return;
    connection_->Send("Runtime.terminateExecution", json::object(), nullptr, pageSession_);
  });
}

void ChromiumBrowser::ShowDevTools() {
  // A headless browser has no window to show them in.
  if (state_ != State::Ready || options_.Headless) return;
  connection_->Send("Target.openDevTools", {{"targetId", pageTargetId_}});
}

void ChromiumBrowser::SetUserAgentOverride(const std::string& userAgent) {
  bool hadOverride = !userAgent_.empty();
  userAgent_ = userAgent;
  if (state_ != State::Ready || (userAgent.empty() && !hadOverride)) return;
  SendToFrameSessions("Emulation.setUserAgentOverride", {{"userAgent", userAgent}});
}

void ChromiumBrowser::SetProxyCredentials(const std::string& user, const std::string& password) {
  proxyUser_ = user;
  proxyPassword_ = password;
  authAttempts_.clear();
  if (state_ == State::Ready) UpdateFetch();
}

void ChromiumBrowser::PrintToPDF(std::function<void(bool ok, std::string dataOrError)> done) {
  RequestPageBytes("Page.printToPDF", json::object(), "printing to PDF", 0, std::move(done));
}

void ChromiumBrowser::TakeSnapshot(int limitMs,
                                   std::function<void(bool ok, std::string pngOrError)> done) {
  // The fast encoding still gives 8-bit truecolour without alpha (kept as
  // it is by the PNG save); the file is larger, the capture quicker.
  RequestPageBytes("Page.captureScreenshot", {{"format", "png"}, {"optimizeForSpeed", true}},
                   "taking a snapshot", limitMs, std::move(done));
}

// A page command whose reply carries base64 "data": the decoded bytes, or
// the reason (prefixed with what was being done) there are none.
void ChromiumBrowser::RequestPageBytes(const std::string& method, json params,
                                       const std::string& what, int limitMs,
                                       std::function<void(bool ok, std::string)> done) {
  if (!done) return;
  if (state_ != State::Ready) {
    Post([done] { done(false, NotRunning()); });
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // A page that never paints never answers a snapshot (and may not answer a
  // print): the caller hears of it instead of waiting for ever.
  auto answered = std::make_shared<bool>(false);
  auto limit = std::make_shared<asio::steady_timer>(loop_.Context());
  if (limitMs <= 0) limitMs = options_.PageBytesTimeoutMs;
  limit->expires_after(std::chrono::milliseconds(limitMs));
  limit->async_wait([this, alive, done, what, answered, limitMs](const asio::error_code& ec) {
    if (alive.expired() || ec || *answered) return;
    *answered = true;
    Post([done, what, limitMs] {
      done(false, what + ": no answer within " + std::to_string(limitMs / 1000) + " s");
    });
  });
  connection_->Send(
      method, std::move(params),
      [this, alive, done, what, answered, limit](const CdpReply& reply) {
        if (alive.expired() || *answered) return;
        *answered = true;
        limit->cancel();
        bool ok = false;
        std::string out;
        if (!reply.Ok) {
          out = what + ": " + reply.Error;
        } else if (auto bytes = Base64Decode(StringOr(reply.Result, "data"))) {
          ok = true;
          out = std::move(*bytes);
        } else {
          out = what + ": the browser sent no valid data";
        }
        Post([done, ok, out = std::move(out)]() mutable { done(ok, std::move(out)); });
      },
      pageSession_);
}

DownloadManager& ChromiumBrowser::Downloads() {
  if (!downloads_) {
    std::weak_ptr<bool> alive = alive_;
    downloads_ = std::make_unique<DownloadManager>(
        [this, alive](const std::string& method, json params, CdpConnection::ReplyHandler done,
                      const std::string& session) {
          if (alive.expired() || !connection_) {
            if (done) done(CdpReply{false, {}, "the browser has closed"});
            return;
          }
          connection_->Send(method, std::move(params), std::move(done), session);
        });
    downloads_->SetStagingDir(options_.DownloadDir);
    downloads_->OnBeforeDownload = [this](const DownloadItem& item,
                                          std::function<void(std::string)> cont) {
      if (OnBeforeDownload)
        OnBeforeDownload(item, std::move(cont));
      else
        cont("");
    };
    // The window hears of the host's own downloads as they begin too, with
    // nothing to answer.
    downloads_->OnHostDownloadBegins = [this](const DownloadItem& item) {
      if (OnBeforeDownload) OnBeforeDownload(item, nullptr);
    };
    downloads_->OnDownloadFinished = [this](const DownloadItem& item, bool ok,
                                            const std::string& result) {
      if (OnDownloadFinished) OnDownloadFinished(item, ok, result);
    };
  }
  return *downloads_;
}

void ChromiumBrowser::StartDownload(const std::string& url, const std::string& target,
                                    std::function<void(bool ok, const std::string& error)> done) {
  if (state_ != State::Ready) {
    if (done) Post([done] { done(false, NotRunning()); });
    return;
  }
  // On success the result is the path the file was saved under.
  auto finish = [this, done](bool ok, const std::string& result) {
    if (done) Post([done, ok, result] { done(ok, result); });
  };
  // The browser's own download manager is several times faster than
  // fetching through the protocol and keeps cookies, proxy and user agent.
  // It is started from a hidden tab of its own: a link clicked in the page
  // could be seen or stopped by the page's script, and for a URL of another
  // site would navigate the page away instead. What the browser would show
  // rather than save (and every URL that is not http) is fetched.
  std::string scheme = AsciiLower(url.substr(0, url.find(':') + 1));
  if ((scheme != "http:" && scheme != "https:") || downloadTabsRefusedBy_ == pid_) {
    return FetchDownload(url, target, finish);
  }
  std::weak_ptr<bool> alive = alive_;
  WithDownloadTab([this, alive, url, target, finish](std::optional<DownloadTab> tab) {
    if (alive.expired()) return;
    if (!tab) return FetchDownload(url, target, finish);
    Downloads().DownloadInTab(
        url, target, tab->SessionId, tab->TargetId,
        [this, alive, tab = *tab, url, target, finish](DownloadManager::TabOutcome outcome) {
          if (alive.expired()) return;
          bool shown = outcome == DownloadManager::TabOutcome::NotADownload;
          ReleaseDownloadTab(tab, !shown);
          if (shown) FetchDownload(url, target, finish);
        },
        finish);
  });
}

void ChromiumBrowser::FetchDownload(const std::string& url, const std::string& target,
                                    std::function<void(bool ok, const std::string&)> done) {
  if (state_ != State::Ready) return done(false, NotRunning());
  Downloads().Fetch(url, target, load_.MainFrame(), pageSession_, std::move(done));
}

void ChromiumBrowser::WithDownloadTab(std::function<void(std::optional<DownloadTab>)> use) {
  while (!idleDownloadTabs_.empty()) {
    DownloadTab tab = std::move(idleDownloadTabs_.back());
    idleDownloadTabs_.pop_back();
    if (tab.Browser != pid_) continue;  // from a browser that is gone
    PrepareDownloadTab(tab);
    return use(std::move(tab));
  }
  std::weak_ptr<bool> alive = alive_;
  pid_t browser = pid_;
  connection_->Send(
      "Target.createTarget", {{"url", "about:blank"}, {"hidden", true}, {"background", true}},
      [this, alive, browser, use](const CdpReply& reply) {
        if (alive.expired()) return;
        std::string targetId = reply.Ok ? StringOr(reply.Result, "targetId") : "";
        if (state_ != State::Ready || pid_ != browser || targetId.empty()) {
          if (state_ == State::Ready && pid_ == browser) downloadTabsRefusedBy_ = browser;
          return use(std::nullopt);
        }
        connection_->Send(
            "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}},
            [this, alive, browser, use, targetId](const CdpReply& attached) {
              if (alive.expired()) return;
              std::string sessionId = attached.Ok ? StringOr(attached.Result, "sessionId") : "";
              if (state_ != State::Ready || pid_ != browser) return use(std::nullopt);
              if (sessionId.empty()) {
                connection_->Send("Target.closeTarget", {{"targetId", targetId}});
                return use(std::nullopt);
              }
              // Only proxy challenges concern us here: the tab's own page
              // events are none of the script's business.
              connection_->SetEventHandler(
                  sessionId, [this, sessionId](const std::string& method, const json& params) {
                    if (method.rfind("Fetch.", 0) == 0) HandleEvent(sessionId, method, params);
                  });
              DownloadTab tab;
              tab.Browser = browser;
              tab.TargetId = targetId;
              tab.SessionId = sessionId;
              PrepareDownloadTab(tab);
              use(std::move(tab));
            });
      });
}

// Requests from the tab go out as the page's would: same user agent, and
// proxy challenges answered. Commands on one session run in order, so
// these are in force before the tab navigates.
void ChromiumBrowser::PrepareDownloadTab(DownloadTab& tab) {
  if (tab.UserAgent != userAgent_) {
    connection_->Send("Emulation.setUserAgentOverride", {{"userAgent", userAgent_}}, nullptr,
                      tab.SessionId);
    tab.UserAgent = userAgent_;
  }
  bool fetch = !proxyUser_.empty();
  if (fetch != tab.FetchOn) {
    if (fetch) {
      connection_->Send("Fetch.enable", ProxyAuthFetch(), nullptr, tab.SessionId);
    } else {
      connection_->Send("Fetch.disable", json::object(), nullptr, tab.SessionId);
    }
    tab.FetchOn = fetch;
  }
}

void ChromiumBrowser::ReleaseDownloadTab(const DownloadTab& tab, bool reusable) {
  if (state_ != State::Ready || tab.Browser != pid_ || !connection_) return;
  // One tab in reserve is enough: the window runs downloads one at a time.
  // A tab that shows a page is closed rather than left running its script.
  if (reusable && idleDownloadTabs_.empty()) {
    idleDownloadTabs_.push_back(tab);
    return;
  }
  connection_->RemoveEventHandler(tab.SessionId);
  connection_->Send("Target.closeTarget", {{"targetId", tab.TargetId}});
}

void ChromiumBrowser::GetWindowBounds(std::function<void(bool ok, WindowBounds)> done) {
  if (!done) return;
  if (state_ != State::Ready) {
    Post([done] { done(false, WindowBounds{}); });
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  connection_->Send("Browser.getWindowForTarget", {{"targetId", pageTargetId_}},
                    [this, alive, done](const CdpReply& reply) {
                      if (alive.expired()) return;
                      WindowBounds b;
                      bool ok = reply.Ok && reply.Result.contains("bounds");
                      if (ok) {
                        const json& r = reply.Result["bounds"];
                        b.Left = IntOr(r, "left", b.Left);
                        b.Top = IntOr(r, "top", b.Top);
                        b.Width = IntOr(r, "width", b.Width);
                        b.Height = IntOr(r, "height", b.Height);
                      }
                      Post([done, ok, b] { done(ok, b); });
                    });
}

// ------------------------------------------------------- closing and loss

void ChromiumBrowser::CloseBrowser(std::function<void()> done) {
  auto notify = [this, done] {
    if (done) Post(done);
  };
  switch (state_) {
    case State::Idle:
    case State::Gone:
      notify();
      return;
    case State::Closing:
      if (done) closeCallbacks_.push_back(done);
      return;
    case State::Dying:
    case State::Starting:
    case State::Ready:
      break;
  }
  bool wasDying = state_ == State::Dying;
  state_ = State::Closing;
  if (done) closeCallbacks_.push_back(done);
  // A download of the host's that is still running now would either be cut
  // off by the exit or complete after the run has been summed up.
  if (downloads_) downloads_->AbortHostDownloads("the program closed before it was complete");
  createTimer_.cancel();
  pollTimer_.cancel();
  navigationTimer_.cancel();
  StartPageLoaded();  // what waited for it now fails as "not running"
  if (!child_ || !child_->Running()) {
    FinishClose();
    return;
  }
  if (!wasDying && connection_ && connection_->IsOpen()) {
    connection_->Send("Browser.close");
  }
  std::weak_ptr<bool> alive = alive_;
  killTimer_.expires_after(std::chrono::milliseconds(kExitGraceMs));
  killTimer_.async_wait([this, alive](const asio::error_code& ec) {
    if (alive.expired() || ec || state_ != State::Closing) return;
    if (child_) child_->KillAndReap();
    FinishClose();
  });
}

void ChromiumBrowser::HandleDisconnect(const std::string& reason) {
  if (state_ == State::Closing) {
    if (!child_ || !child_->Running()) FinishClose();
    return;
  }
  if (state_ != State::Starting && state_ != State::Ready) return;
  bool starting = state_ == State::Starting;
  state_ = State::Dying;
  goneReason_ = (starting ? "starting the browser: " : "the browser went away: ") + reason;
  createTimer_.cancel();
  pollTimer_.cancel();
  navigationTimer_.cancel();
  StartPageLoaded();  // what waited for it now fails as "not running"
  if (connection_) connection_->Close();
  if (!child_ || !child_->Running()) {
    FinishGone();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  killTimer_.expires_after(std::chrono::milliseconds(kExitGraceMs));
  killTimer_.async_wait([this, alive](const asio::error_code& ec) {
    if (alive.expired() || ec || state_ != State::Dying) return;
    if (child_) child_->KillAndReap();
    FinishGone();
  });
}

void ChromiumBrowser::HandleProcessExit() {
  switch (state_) {
    case State::Closing:
      FinishClose();
      return;
    case State::Dying:
      FinishGone();
      return;
    case State::Starting:
    case State::Ready:
      HandleDisconnect("it " + child_->ExitDescription());
      return;
    default:
      return;
  }
}

void ChromiumBrowser::FinishGone() {
  if (state_ != State::Dying) return;
  state_ = State::Gone;
  if (downloads_) downloads_->AbortAll("the browser has exited");
  killTimer_.cancel();
  std::string reason = goneReason_;
  if (child_ && child_->Exited() && reason.find(child_->ExitDescription()) == std::string::npos) {
    reason += " (it " + child_->ExitDescription() + ")";
  }
  if (child_ && reason.rfind("starting the browser: ", 0) == 0) {
    std::string said = OutputSummary(child_->OutputTail());
    if (!said.empty()) reason += "; the browser said: " + said;
  }
  lastError_ = reason;
  if (connection_) connection_->Close();
  // Chromium ends by itself when its last window is closed; a crash or a
  // kill never ends with code 0.
  if (pageClosed_ && child_ && child_->ExitedCleanly() && OnWindowClosed) {
    Post([this] {
      if (OnWindowClosed) OnWindowClosed();
    });
    return;
  }
  Post([this, reason] {
    if (OnBrowserGone) OnBrowserGone(reason);
  });
}

void ChromiumBrowser::FinishClose() {
  if (state_ != State::Closing) return;
  state_ = State::Gone;
  killTimer_.cancel();
  if (connection_) connection_->Close();
  auto callbacks = std::move(closeCallbacks_);
  closeCallbacks_.clear();
  for (auto& done : callbacks) Post(done);
}

}  // namespace tolvanek
