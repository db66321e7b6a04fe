/*
 * Turns browser notifications into LoadEventSink callbacks while tracking state per frame.
 * announced_ holds frames whose next start NavigationRequested already reported, and navigating_
 * holds frames with a navigation under way. HTTP statuses arrive by loader id before commit and
 * are matched in Committed, then kept in statuses_ with the URL in urls_. mainOpen_ and loading_
 * let FinishMainNavigation emit the start and stop still owed for the main frame.
 */
#include "platform/load_events.h"

namespace tolvanek {
namespace {

// Document responses whose navigation never commits (downloads, aborts) are
// forgotten beyond this many.
constexpr size_t kMaxUncommittedResponses = 256;

}  // namespace

FrameInfo LoadEvents::Frame(const std::string& frameId, const std::string& url) const {
  return FrameInfo{frameId, IsMain(frameId), url};
}

void LoadEvents::EmitBeforeBrowse(const std::string& frameId, const std::string& url) {
  navigating_.insert(frameId);
  if (IsMain(frameId)) {
    mainOpen_ = true;
    // Counts each main-frame BeforeBrowse, whether it was announced or not.
    ++mainCount_;
  }
  if (sink_.BeforeBrowse) sink_.BeforeBrowse(Frame(frameId, url));
}

void LoadEvents::NavigationRequested(const std::string& frameId, const std::string& url) {
  EmitBeforeBrowse(frameId, url);
  announced_.insert(frameId);
}

void LoadEvents::NavigationStarted(const std::string& frameId, const std::string& url) {
  // The start of a navigation that was announced already is no new one.
  if (announced_.erase(frameId) > 0) {
    navigating_.insert(frameId);
    return;
  }
  EmitBeforeBrowse(frameId, url);
}

void LoadEvents::LoadingStarted(const std::string& frameId) {
  // Navigations inside the document (fragment, history API) announce
  // nothing before they start loading.
  if (navigating_.count(frameId) == 0) {
    auto url = urls_.find(frameId);
    EmitBeforeBrowse(frameId, url != urls_.end() ? url->second : "");
  }
  // The loading start is emitted once, until FinishMainNavigation resets loading_.
  if (IsMain(frameId) && !loading_) {
    loading_ = true;
    mainOpen_ = true;
    if (sink_.LoadingStateChange) sink_.LoadingStateChange(true);
  }
}

void LoadEvents::DocumentResponse(const std::string& loaderId, int httpStatus) {
  if (loaderId.empty()) return;
  if (loaderStatus_.size() >= kMaxUncommittedResponses) loaderStatus_.clear();
  loaderStatus_[loaderId] = httpStatus;
}

void LoadEvents::Committed(const std::string& frameId, const std::string& url,
                           const std::string& loaderId) {
  urls_[frameId] = url;
  // 0 when no response was recorded for this loader.
  int status = 0;
  auto response = loaderStatus_.find(loaderId);
  if (response != loaderStatus_.end()) {
    status = response->second;
    loaderStatus_.erase(response);
  }
  statuses_[frameId] = status;
  if (IsMain(frameId)) mainOpen_ = true;
  FrameInfo frame = Frame(frameId, url);
  if (sink_.LoadStart) sink_.LoadStart(frame);
  if (frame.IsMain && sink_.AddressChange) sink_.AddressChange(frame, url);
}

void LoadEvents::NavigatedWithinDocument(const std::string& frameId, const std::string& url) {
  urls_[frameId] = url;
  if (IsMain(frameId) && sink_.AddressChange) sink_.AddressChange(Frame(frameId, url), url);
}

// The main frame's LoadEnd comes from its load event; LoadingStopped handles only the other
// frames.
void LoadEvents::MainLoadEventFired() {
  if (mainFrame_.empty()) return;
  auto status = statuses_.find(mainFrame_);
  auto url = urls_.find(mainFrame_);
  if (sink_.LoadEnd) {
    sink_.LoadEnd(Frame(mainFrame_, url != urls_.end() ? url->second : ""),
                  status != statuses_.end() ? status->second : 0);
  }
}

void LoadEvents::LoadingStopped(const std::string& frameId) {
  navigating_.erase(frameId);
  if (IsMain(frameId)) {
    FinishMainNavigation();
    return;
  }
  auto status = statuses_.find(frameId);
  auto url = urls_.find(frameId);
  if (sink_.LoadEnd) {
    sink_.LoadEnd(Frame(frameId, url != urls_.end() ? url->second : ""),
                  status != statuses_.end() ? status->second : 0);
  }
}

void LoadEvents::FrameDetached(const std::string& frameId) {
  // The main frame's state is never dropped on detach.
  if (IsMain(frameId)) return;
  announced_.erase(frameId);
  navigating_.erase(frameId);
  urls_.erase(frameId);
  statuses_.erase(frameId);
}

// For example, a navigation that was announced but never loaded gets a loading start and then a
// stop, one that is loading gets only the stop, and with neither nothing is emitted.
void LoadEvents::FinishMainNavigation() {
  if (!mainOpen_ && !loading_) return;
  announced_.erase(mainFrame_);
  navigating_.erase(mainFrame_);
  mainOpen_ = false;
  bool wasLoading = loading_;
  loading_ = false;
  if (!sink_.LoadingStateChange) return;
  if (!wasLoading) sink_.LoadingStateChange(true);
  sink_.LoadingStateChange(false);
}

// mainCount_ is kept, so a fallback armed before the reset still notices that a newer navigation
// began.
void LoadEvents::Reset() {
  mainFrame_.clear();
  mainOpen_ = false;
  loading_ = false;
  announced_.clear();
  navigating_.clear();
  urls_.clear();
  statuses_.clear();
  loaderStatus_.clear();
}

}  // namespace tolvanek
