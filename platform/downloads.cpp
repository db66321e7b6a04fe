/*
 * Saves files through the browser in three ways: Fetch pulls a resource in chunks over the
 * DevTools protocol into a hidden temp file; DownloadInTab navigates a tab so the browser's own
 * download manager stages the file; and downloads a page starts itself go through
 * OnBeforeDownload. Each way writes under a temporary or staged name and moves the file to its
 * target only when it is complete, deleting partial files on failure. The written_ set is shared
 * by all three and reserves target names for this run: ClaimTarget adds to it, and failure paths
 * release the name again. Jobs live in fetches_, tabFrames_, tabGuids_ and pages_, and send_
 * replies and HandleEvent drive them forward.
 */
#include "platform/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/base/files.h"
#include "platform/base64.h"

namespace tolvanek {

using json = nlohmann::json;

namespace {

// Chunk size asked of the browser per read: large enough that a 10 MB file
// needs few round trips, small enough to keep memory flat.
constexpr int kReadChunkBytes = 4 << 20;

// Loops because write may accept fewer bytes than asked. A signal interruption retries the same
// bytes. Any other error returns false with errno still set by write, so the caller can put
// strerror(errno) into its message.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// rename is tried first because on one file system it replaces the target in a single step. Only
// EXDEV, a target on another file system, falls back to copying; every other rename error throws.
void MoveCompleteFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) throw std::runtime_error("saving " + to + ": " + std::strerror(errno));
  // Another file system: copy beside the target, then rename into place.
  WriteFileAtomic(to, ReadFileBytes(from));
  ::unlink(from.c_str());
}

// Temp is the hidden part file, written through Fd, which is -1 once closed. Stream is the
// browser's IO handle, set only after the resource answered. Session is the DevTools session that
// the load, every IO.read and the IO.close must all use.
struct DownloadManager::FetchJob {
  std::string Url;
  std::string Target;
  std::string Temp;
  std::string Session;
  std::string Stream;
  int Fd = -1;
  std::function<void(bool, const std::string&)> Done;
};

// The flags let the navigation reply and the download events arrive in either order. Replied means
// the navigation was answered, TabFreed means tabFree has run, and Finished means done was settled
// or the job ended as NotADownload.
struct DownloadManager::TabJob {
  std::string Url;
  std::string Target;
  std::string Frame;
  std::string Guid;  // known once the browser began the download
  bool Replied = false;
  bool TabFreed = false;
  bool Finished = false;
  std::function<void(TabOutcome)> TabFree;
  std::function<void(bool, const std::string&)> Done;
};

DownloadManager::DownloadManager(SendFn send) : send_(std::move(send)) {}

DownloadManager::~DownloadManager() {
  AbortAll("the browser has closed");
}

// For example, if "report.pdf" is held already, this tries "report (2).pdf", then "report
// (3).pdf", and so on, until a name is neither held nor on disk. A leading dot does not count as
// an extension, so ".bashrc" becomes ".bashrc (2)". The first choice is checked only against
// written_, not against the disk.
std::string DownloadManager::ClaimTarget(const std::string& target) {
  std::string chosen = target;
  if (written_.count(chosen)) {
    std::string folder = FolderPart(target), name = NamePart(target), ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
      ext = name.substr(dot);
      name = name.substr(0, dot);
    }
    for (int n = 2;; ++n) {
      chosen = folder + name + " (" + std::to_string(n) + ")" + ext;
      if (!written_.count(chosen) && ::access(chosen.c_str(), F_OK) != 0) break;
    }
  }
  // Inserted even when the name is unchanged, so a later claim of the same target gets a numbered
  // name.
  written_.insert(chosen);
  return chosen;
}

// The chain runs: open the temp file, then Network.loadNetworkResource, then ReadChunk until end
// of file, then FinishFetch. The temp name combines the target's folder and name part with a
// leading dot, the process id and a counter, so two fetches of this process never share a temp
// file.
void DownloadManager::Fetch(const std::string& url, const std::string& target,
                            const std::string& frameId, const std::string& session,
                            std::function<void(bool, const std::string&)> done) {
  auto job = std::make_shared<FetchJob>();
  job->Url = url;
  job->Target = ClaimTarget(target);
  job->Temp = FolderPart(job->Target) + "." + NamePart(job->Target) + ".part-" +
              std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_);
  job->Session = session;
  job->Done = std::move(done);
  job->Fd = ::open(job->Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The open failed, so nothing is registered and OnHostDownloadBegins is not called. The claim is
  // released and done hears the error at once.
  if (job->Fd < 0) {
    std::string err = "writing " + job->Target + ": " + std::strerror(errno);
    written_.erase(job->Target);
    if (job->Done) job->Done(false, err);
    return;
  }
  // Registered before the request, so a reply can check that the job was not aborted in the
  // meantime.
  fetches_.insert(job);
  // The guid is empty because a fetch has no browser download id.
  if (OnHostDownloadBegins) OnHostDownloadBegins(DownloadItem{"", url, NamePart(job->Target)});
  json params = {{"frameId", frameId},
                 {"url", url},
                 {"options", {{"disableCache", false}, {"includeCredentials", true}}}};
  send_(
      "Network.loadNetworkResource", std::move(params),
      [this, job](const CdpReply& reply) {
        // The job has already been finished, for example by AbortHostDownloads, which closed the
        // file and reported to done.
        if (!fetches_.count(job)) return;
        if (!reply.Ok)
          return FinishFetch(job, false, "downloading " + job->Url + ": " + reply.Error);
        const json& res = reply.Result.value("resource", json::object());
        // The message prefers netErrorName and otherwise uses the status, as in "HTTP status 404".
        // With neither present it ends in ": ".
        if (!res.value("success", false)) {
          std::string why = res.value("netErrorName", std::string());
          if (why.empty() && res.contains("httpStatusCode"))
            why = "HTTP status " + std::to_string(res.value("httpStatusCode", 0));
          return FinishFetch(job, false, "downloading " + job->Url + ": " + why);
        }
        // A successful load can still carry an error status. A missing status counts as 200, so
        // only 400 and above fail here.
        int status = res.value("httpStatusCode", 200);
        if (status >= 400) {
          return FinishFetch(job, false,
                             "downloading " + job->Url + ": HTTP status " + std::to_string(status));
        }
        job->Stream = res.value("stream", std::string());
        // With no stream there is no body, so the empty temp file is moved to the target.
        if (job->Stream.empty()) return FinishFetch(job, true, "");
        ReadChunk(job);
      },
      session);
}

// Issues one IO.read per call, and the next read starts only from this reply. Each job therefore
// has at most one read outstanding, and its chunks are written in order.
void DownloadManager::ReadChunk(std::shared_ptr<FetchJob> job) {
  send_(
      "IO.read", {{"handle", job->Stream}, {"size", kReadChunkBytes}},
      [this, job](const CdpReply& reply) {
        if (!fetches_.count(job)) return;
        if (!reply.Ok)
          return FinishFetch(job, false, "downloading " + job->Url + ": " + reply.Error);
        std::string data = reply.Result.value("data", std::string());
        if (reply.Result.value("base64Encoded", false)) {
          auto decoded = Base64Decode(data);
          if (!decoded) return FinishFetch(job, false, "downloading " + job->Url + ": bad data");
          data = std::move(*decoded);
        }
        if (!WriteAll(job->Fd, data)) {
          return FinishFetch(job, false, "writing " + job->Target + ": " + std::strerror(errno));
        }
        // Checked after writing, because the last reply may still carry data.
        if (reply.Result.value("eof", false)) return FinishFetch(job, true, "");
        ReadChunk(job);
      },
      job->Session);
}

// The job leaves fetches_ first, so any reply still in flight is ignored. On success the file is
// fsynced so its data is on disk before the complete name appears. On failure the temp file is
// removed and the claim released. done receives the target path on success and the error
// otherwise.
void DownloadManager::FinishFetch(std::shared_ptr<FetchJob> job, bool ok,
                                  const std::string& error) {
  fetches_.erase(job);
  // The stream belongs to the session that opened it.
  if (!job->Stream.empty()) send_("IO.close", {{"handle", job->Stream}}, nullptr, job->Session);
  std::string err = error;
  if (ok && (::fsync(job->Fd) != 0)) {
    ok = false;
    err = "writing " + job->Target + ": " + std::strerror(errno);
  }
  ::close(job->Fd);
  job->Fd = -1;
  if (ok) {
    try {
      MoveCompleteFile(job->Temp, job->Target);
    } catch (const std::exception& e) {
      ok = false;
      err = e.what();
    }
  }
  if (!ok) {
    ::unlink(job->Temp.c_str());
    written_.erase(job->Target);
  }
  if (job->Done) job->Done(ok, ok ? job->Target : err);
}

// The job is registered under its frame before navigating. HandleEvent moves it to tabGuids_ once
// Browser.downloadWillBegin names that frame, and TabNavigated handles the navigation's reply,
// whichever of the two comes first.
void DownloadManager::DownloadInTab(const std::string& url, const std::string& target,
                                    const std::string& tabSession, const std::string& tabFrame,
                                    std::function<void(TabOutcome)> tabFree,
                                    std::function<void(bool, const std::string&)> done) {
  auto job = std::make_shared<TabJob>();
  job->Url = url;
  job->Target = ClaimTarget(target);
  job->Frame = tabFrame;
  job->TabFree = std::move(tabFree);
  job->Done = std::move(done);
  // Known before the navigation starts: the browser may announce the
  // download before it answers the navigation.
  tabFrames_[tabFrame] = job;
  send_(
      "Page.navigate", {{"url", url}},
      [this, job](const CdpReply& reply) { TabNavigated(job, reply); }, tabSession);
}

// If the job already finished or already has a guid, the browser took the download. If the reply
// says isDownload with no error or an aborted one, the code waits for downloadWillBegin and keeps
// the tab. Otherwise the frame registration is dropped. A failed reply, or an empty or aborted
// non-download, ends as NotADownload; any other errorText ends as Failed.
void DownloadManager::TabNavigated(std::shared_ptr<TabJob> job, const CdpReply& reply) {
  job->Replied = true;
  if (job->Finished) return FreeTab(job, TabOutcome::Downloading);
  if (!job->Guid.empty()) return FreeTab(job, TabOutcome::Downloading);
  std::string error = reply.Ok ? reply.Result.value("errorText", std::string()) : "";
  bool isDownload = reply.Ok && reply.Result.value("isDownload", false);
  // A navigation that becomes a download is reported as aborted; the
  // download's own events follow.
  if (isDownload && (error.empty() || error == "net::ERR_ABORTED")) return;
  auto it = tabFrames_.find(job->Frame);
  if (it != tabFrames_.end() && it->second == job) tabFrames_.erase(it);
  // An aborted navigation that is no download (an empty answer such as 204)
  // is left to the fetch as well, which saves what there is.
  if (!reply.Ok || (!isDownload && (error.empty() || error == "net::ERR_ABORTED"))) {
    // Nothing was saved under the claimed name; whoever fetches instead
    // claims it again.
    written_.erase(job->Target);
    // Finished is set so that a later FinishTab does nothing, and done is never called, as
    // NotADownload promises.
    job->Finished = true;
    return FreeTab(job, TabOutcome::NotADownload);
  }
  FreeTab(job, TabOutcome::Failed);
  // The guid is empty here, so FinishTab deletes no staged file and only releases the claim.
  FinishTab(job, false, "downloading " + job->Url + ": " + error);
}

// Runs tabFree at most once. The callback is moved out before the call, so a repeated call finds
// it empty.
void DownloadManager::FreeTab(const std::shared_ptr<TabJob>& job, TabOutcome outcome) {
  if (job->TabFreed) return;
  job->TabFreed = true;
  auto tabFree = std::move(job->TabFree);
  if (tabFree) tabFree(outcome);
}

// Finished makes this a one-time step. The job is removed from both maps. On success the file
// staged under its guid in stagingDir_ is moved to the target. On failure both the staged name and
// its ".crdownload" form are deleted.
void DownloadManager::FinishTab(std::shared_ptr<TabJob> job, bool ok, const std::string& error) {
  if (job->Finished) return;
  job->Finished = true;
  auto frame = tabFrames_.find(job->Frame);
  if (frame != tabFrames_.end() && frame->second == job) tabFrames_.erase(frame);
  if (!job->Guid.empty()) tabGuids_.erase(job->Guid);
  std::string result = ok ? job->Target : error;
  if (ok) {
    try {
      MoveCompleteFile(stagingDir_ + "/" + job->Guid, job->Target);
    } catch (const std::exception& e) {
      ok = false;
      result = e.what();
    }
  }
  if (!ok) {
    if (!job->Guid.empty()) {
      // An interrupted download may keep its partial file for resuming.
      ::unlink((stagingDir_ + "/" + job->Guid).c_str());
      ::unlink((stagingDir_ + "/" + job->Guid + ".crdownload").c_str());
    }
    written_.erase(job->Target);
  }
  // done is moved out before the call, so it can run only once.
  auto done = std::move(job->Done);
  if (done) done(ok, result);
}

// A downloadWillBegin whose frame matches a tab job belongs to the host. Any other one becomes a
// page download in pages_, and OnBeforeDownload decides its path. Progress events settle tab jobs
// or page downloads on "completed" or "canceled"; other states are ignored.
void DownloadManager::HandleEvent(const std::string& method, const json& params) {
  if (method == "Browser.downloadWillBegin") {
    std::string guid = params.value("guid", std::string());
    if (guid.empty()) return;
    auto tab = tabFrames_.find(params.value("frameId", std::string()));
    if (tab != tabFrames_.end()) {
      // The host's own download: its target is known already.
      auto job = tab->second;
      tabFrames_.erase(tab);
      job->Guid = guid;
      tabGuids_[guid] = job;
      // If the navigation was already answered, the tab can be freed now; otherwise TabNavigated
      // frees it when it sees the guid.
      if (job->Replied) FreeTab(job, TabOutcome::Downloading);
      if (OnHostDownloadBegins) {
        OnHostDownloadBegins(
            DownloadItem{guid, job->Url, params.value("suggestedFilename", std::string())});
      }
      return;
    }
    PageDownload& d = pages_[guid];
    d.Item = DownloadItem{guid, params.value("url", std::string()),
                          params.value("suggestedFilename", std::string())};
    // The answer may come synchronously or much later. It looks the entry up again because the
    // entry may be gone, and Answered makes any repeat answer do nothing. An empty path cancels
    // the download in the browser.
    auto answer = [this, guid](std::string path) {
      auto it = pages_.find(guid);
      if (it == pages_.end() || it->second.Answered) return;
      it->second.Answered = true;
      if (path.empty()) {
        send_("Browser.cancelDownload", {{"guid", guid}}, nullptr, "");
        DownloadItem item = it->second.Item;
        pages_.erase(it);
        if (OnDownloadFinished) OnDownloadFinished(item, false, "the download was not wanted");
        return;
      }
      it->second.Target = ClaimTarget(path);
      // The download may have completed while the window was deciding.
      if (it->second.Completed) FinishPage(guid);
    };
    if (OnBeforeDownload)
      OnBeforeDownload(d.Item, answer);
    else
      answer("");
    return;
  }
  if (method == "Browser.downloadProgress") {
    std::string guid = params.value("guid", std::string());
    auto tab = tabGuids_.find(guid);
    if (tab != tabGuids_.end()) {
      std::string state = params.value("state", std::string());
      if (state == "completed") {
        FinishTab(tab->second, true, "");
      } else if (state == "canceled") {
        FinishTab(tab->second, false,
                  "downloading " + tab->second->Url + ": it stopped before it was complete");
      }
      return;
    }
    auto it = pages_.find(guid);
    if (it == pages_.end()) return;
    std::string state = params.value("state", std::string());
    if (state == "completed") {
      it->second.Completed = true;
      // FinishPage runs once both Completed and Answered are set, triggered by whichever arrives
      // second.
      if (it->second.Answered) FinishPage(guid);
    } else if (state == "canceled") {
      DownloadItem item = it->second.Item;
      if (!it->second.Target.empty()) written_.erase(it->second.Target);
      pages_.erase(it);
      ::unlink((stagingDir_ + "/" + guid).c_str());
      if (OnDownloadFinished) OnDownloadFinished(item, false, "the download was cancelled");
    }
  }
}

// The entry is copied before it is erased. On failure the claim is released and the staged file
// deleted.
void DownloadManager::FinishPage(const std::string& guid) {
  auto it = pages_.find(guid);
  if (it == pages_.end()) return;
  PageDownload d = it->second;
  pages_.erase(it);
  bool ok = true;
  std::string result = d.Target;
  try {
    MoveCompleteFile(stagingDir_ + "/" + guid, d.Target);
  } catch (const std::exception& e) {
    ok = false;
    result = e.what();
    written_.erase(d.Target);
    ::unlink((stagingDir_ + "/" + guid).c_str());
  }
  if (OnDownloadFinished) OnDownloadFinished(d.Item, ok, result);
}

void DownloadManager::AbortHostDownloads(const std::string& reason) {
  // Both loops work on copies, because FinishFetch and FinishTab erase from the maps they would
  // otherwise iterate. The set removes duplicate jobs found in both maps.
  auto fetches = fetches_;
  for (auto& job : fetches) FinishFetch(job, false, reason);
  std::set<std::shared_ptr<TabJob>> tabs;
  for (auto& [frame, job] : tabFrames_) tabs.insert(job);
  for (auto& [guid, job] : tabGuids_) tabs.insert(job);
  for (auto& job : tabs) {
    // A browser still running would go on writing the staged file.
    if (!job->Guid.empty()) send_("Browser.cancelDownload", {{"guid", job->Guid}}, nullptr, "");
    FreeTab(job, TabOutcome::Failed);
    FinishTab(job, false, reason);
  }
}

void DownloadManager::AbortAll(const std::string& reason) {
  AbortHostDownloads(reason);
  // Cleared before the callbacks run, so any answer given later finds nothing and does nothing.
  auto pages = pages_;
  pages_.clear();
  for (auto& [guid, d] : pages) {
    ::unlink((stagingDir_ + "/" + guid).c_str());
    if (OnDownloadFinished) OnDownloadFinished(d.Item, false, reason);
  }
}

}  // namespace tolvanek
