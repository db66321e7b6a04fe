// The browser component the main window hosts (the window's "Chromium1").
// It speaks in page events and operations; how they are carried to the
// browser is the implementation's business, and nothing above this interface
// sees protocol JSON. The window unit tests use a fake implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvanek {

// A frame as the load handlers see it.
struct FrameInfo {
  std::string Id;
  bool IsMain = false;
  std::string Url;
};

// The JavaScript context a page-side message came from. Answers addressed to
// it reach exactly that context of that frame.
struct PageContext {
  std::string SessionId;  // opaque to callers
  int ContextId = 0;
  std::string FrameId;
  bool IsMainFrame = false;
};

// A message between page script and host: a name and string arguments.
struct ProcessMessage {
  std::string Name;
  std::vector<std::string> Args;
};

// Proxy as the browser is to use it, already mapped from the settings.
struct ProxyConfig {
  enum class Mode { Direct, AutoDetect, System, FixedServers, PacScript };
  Mode ProxyMode = Mode::Direct;
  std::string Server;  // "host:port", "socks4://host:port" or "socks5://host:port"
  std::string Username;
  std::string Password;  // never logged or put on a command line
};

struct WindowBounds {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 800;
  int32_t Height = 600;
};

struct BrowserOptions {
  std::string Executable;   // the browser binary to start
  std::string UserDataDir;  // profile
  std::string CacheDir;
  std::string DownloadDir;  // where downloads are staged until they complete
  bool Headless = true;
  bool NoSandbox = false;
  WindowBounds Bounds;
  bool Positioned = false;         // false: centre the window, Left/Top unused
  std::string Title = "Tolvanek";  // title of the blank start page
  ProxyConfig Proxy;
  // Installed once, runs in every new document of every frame (cross-site
  // iframes included) before the page's own scripts.
  std::string PageScript;
  // Name of the page-to-host binding the page script captures.
  std::string BindingName;
  // Longest wait for a PDF or a snapshot of the page.
  int PageBytesTimeoutMs = 60000;
};

// A download the browser is about to save.
struct DownloadItem {
  std::string Guid;
  std::string Url;
  std::string SuggestedName;
};

class BrowserComponent {
 public:
  virtual ~BrowserComponent() = default;

  // ---- Events. All are called on the event loop's thread. ----
  std::function<void()> OnAfterCreated;
  // A navigation is about to start in the frame.
  std::function<void(const FrameInfo&)> OnBeforeBrowse;
  // A load has started (committed) in the frame.
  std::function<void(const FrameInfo&)> OnLoadStart;
  // A load has ended in the frame, with the HTTP status (0 when unknown).
  std::function<void(const FrameInfo&, int httpStatus)> OnLoadEnd;
  // The browser as a whole started or stopped loading. Every navigation of
  // the main frame that begins (isLoading true) is followed by one stop
  // (isLoading false): also same-document ones, failed ones and downloads.
  std::function<void(bool isLoading)> OnLoadingStateChange;
  std::function<void(const FrameInfo&, const std::string& url)> OnAddressChange;
  // Page-to-host message from page script.
  std::function<void(const PageContext&, const ProcessMessage&)> OnProcessMessageReceived;
  // The browser wants a target for a download. Answer with a full path through
  // `cont`; an empty path cancels the download. For the host's own downloads
  // (StartDownload) it is raised as they begin with no `cont`: their target
  // is known.
  std::function<void(const DownloadItem&, std::function<void(std::string path)> cont)>
      OnBeforeDownload;
  // A download finished: ok with the final path, or the reason it failed.
  std::function<void(const DownloadItem&, bool ok, const std::string& pathOrError)>
      OnDownloadFinished;
  // The browser went away (crashed or killed) without being asked to close.
  std::function<void(const std::string& reason)> OnBrowserGone;
  // Its window was closed (by the user, or by the page) and the browser
  // exited with it: an ordinary end, not a failure.
  std::function<void()> OnWindowClosed;
  // The renderer of the main page crashed.
  std::function<void(const std::string& reason)> OnRendererGone;
  // The proxy refused the configured credentials; the request got its
  // refusal. Reported once per browser.
  std::function<void(const std::string& reason)> OnProxyAuthFailed;

  // ---- Operations ----
  // Starts creating the browser; false when the request is refused at once
  // (the reason then in LastError()). OnAfterCreated follows on success,
  // OnBrowserGone when it could not be started after all.
  virtual bool CreateBrowser(const BrowserOptions& options) = 0;
  virtual bool Initialized() const = 0;
  virtual std::string LastError() const = 0;

  virtual void LoadURL(const std::string& url) = 0;
  virtual void StopLoad() = 0;
  // Runs code in the main frame's page context. `done` gets an empty string
  // when the code ran, or the error text when it did not compile or threw
  // synchronously. May be null.
  virtual void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl,
                                 std::function<void(const std::string& error)> done) = 0;
  // Runs code in one given context (the one a message came from).
  virtual void EvaluateInContext(const PageContext& context, const std::string& code) = 0;
  // Ends script running in the main page now (an endless loop), so later
  // steps can run.
  virtual void TerminateExecution() = 0;

  virtual void ShowDevTools() = 0;
  virtual void SetUserAgentOverride(const std::string& userAgent) = 0;
  // Credentials for a proxy that asks for them.
  virtual void SetProxyCredentials(const std::string& user, const std::string& password) = 0;

  // The current page as PDF bytes (the browser's default page settings).
  virtual void PrintToPDF(std::function<void(bool ok, std::string dataOrError)> done) = 0;
  // The visible area as PNG bytes, at the viewport's pixel size. A page
  // that never paints never answers: after limitMs (0: PageBytesTimeoutMs)
  // `done` hears so and a late answer is dropped.
  virtual void TakeSnapshot(int limitMs,
                            std::function<void(bool ok, std::string pngOrError)> done) = 0;
  // Downloads url through the browser (page cookies, proxy) straight to
  // `target`, written under a temporary name and renamed when complete.
  // `done` gets ok with the path the file was saved under (beside `target`
  // when a download of this run wrote that name already), or the reason.
  virtual void StartDownload(const std::string& url, const std::string& target,
                             std::function<void(bool ok, const std::string& error)> done) = 0;

  virtual void GetWindowBounds(std::function<void(bool ok, WindowBounds)> done) = 0;
  // Closes the browser through the protocol; kills it when it does not exit
  // within a grace period. `done` runs once the process is gone.
  virtual void CloseBrowser(std::function<void()> done) = 0;
};

}  // namespace tolvanek
