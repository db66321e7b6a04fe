// Downloads through the browser: files the host asks for (through the
// browser's download manager, or fetched with the page's cookies when the
// browser would show the URL instead) and files a page starts by itself.
// Both use the browser's cookies and proxy; the manager saves under a staging
// name that is moved when complete, so a file only ever carries its final
// name once it is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/browser_component.h"
#include "platform/cdp_connection.h"

namespace tolvanek {

class DownloadManager {
 public:
  using SendFn = std::function<void(const std::string& method, nlohmann::json params,
                                    CdpConnection::ReplyHandler done, const std::string& session)>;
  explicit DownloadManager(SendFn send);
  ~DownloadManager();

  // Fetches url as the page at frameId would (cookies, proxy) into target.
  void Fetch(const std::string& url, const std::string& target, const std::string& frameId,
             const std::string& session, std::function<void(bool ok, const std::string&)> done);

  // How a download through a tab went, as far as the tab is concerned.
  enum class TabOutcome {
    Downloading,   // the browser took it; `done` follows
    NotADownload,  // a page the browser shows, or the tab is unusable: nothing saved,
                   // `done` is not called, so the caller may fetch instead
    Failed,        // the browser refused it; `done` has been told why
  };
  // Has the browser's own download manager save url, started by navigating
  // the tab (session, frame) that the caller keeps for downloads; the file
  // is staged and moved to target when complete. `tabFree` runs once the tab
  // is no longer needed for this download (it may then be reused).
  void DownloadInTab(const std::string& url, const std::string& target,
                     const std::string& tabSession, const std::string& tabFrame,
                     std::function<void(TabOutcome)> tabFree,
                     std::function<void(bool ok, const std::string&)> done);

  // Where the browser stages the downloads it saves.
  void SetStagingDir(std::string dir) { stagingDir_ = std::move(dir); }
  // Browser.downloadWillBegin and Browser.downloadProgress.
  void HandleEvent(const std::string& method, const nlohmann::json& params);
  std::function<void(const DownloadItem&, std::function<void(std::string)>)> OnBeforeDownload;
  // One of the host's own downloads has begun (the browser took it, or the
  // fetch started); its target is known already.
  std::function<void(const DownloadItem&)> OnHostDownloadBegins;
  std::function<void(const DownloadItem&, bool ok, const std::string&)> OnDownloadFinished;

  // The target itself, or, when a download of this run has written that file
  // already, the first free "name (N).ext" beside it.
  std::string ClaimTarget(const std::string& target);

  // Fails what is still running (the browser has gone) and removes partial files.
  void AbortAll(const std::string& reason);
  // Stops the host's own downloads still running (the program is closing):
  // the browser is told to cancel them, nothing partial is left, and none
  // can complete afterwards. Their `done` hears the reason.
  void AbortHostDownloads(const std::string& reason);

 private:
  struct PageDownload {
    DownloadItem Item;
    std::string Target;  // empty until the window has answered
    bool Answered = false;
    bool Completed = false;
  };
  struct FetchJob;
  struct TabJob;
  void ReadChunk(std::shared_ptr<FetchJob> job);
  void FinishFetch(std::shared_ptr<FetchJob> job, bool ok, const std::string& error);
  void FinishPage(const std::string& guid);
  void TabNavigated(std::shared_ptr<TabJob> job, const CdpReply& reply);
  void FreeTab(const std::shared_ptr<TabJob>& job, TabOutcome outcome);
  void FinishTab(std::shared_ptr<TabJob> job, bool ok, const std::string& error);

  SendFn send_;
  std::string stagingDir_;
  std::set<std::string> written_;
  std::map<std::string, PageDownload> pages_;
  std::set<std::shared_ptr<FetchJob>> fetches_;
  std::map<std::string, std::shared_ptr<TabJob>> tabFrames_;  // tab frame -> job not begun
  std::map<std::string, std::shared_ptr<TabJob>> tabGuids_;   // download guid -> job
  int tempCounter_ = 0;
};

// Moves a complete file to its final name (copying across file systems).
// Throws std::runtime_error naming the target on failure.
void MoveCompleteFile(const std::string& from, const std::string& to);

}  // namespace tolvanek
