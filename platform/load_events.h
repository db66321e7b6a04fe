// Turns the browser's frame and page notifications into the component's load
// events, and keeps the promise the window relies on: every main-frame
// navigation that was announced ends with one loading stop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/browser_component.h"

namespace tolvanek {

struct LoadEventSink {
  std::function<void(const FrameInfo&)> BeforeBrowse;
  std::function<void(const FrameInfo&)> LoadStart;
  std::function<void(const FrameInfo&, int httpStatus)> LoadEnd;
  std::function<void(bool isLoading)> LoadingStateChange;
  std::function<void(const FrameInfo&, const std::string& url)> AddressChange;
};

class LoadEvents {
 public:
  explicit LoadEvents(LoadEventSink sink) : sink_(std::move(sink)) {}

  void SetMainFrame(const std::string& frameId) { mainFrame_ = frameId; }
  const std::string& MainFrame() const { return mainFrame_; }
  bool IsMain(const std::string& frameId) const { return frameId == mainFrame_; }

  // ---- What the browser reports ----
  // A navigation was asked for: by the host (LoadURL) or by the page itself.
  void NavigationRequested(const std::string& frameId, const std::string& url);
  // The browser began a navigation (announced or not).
  void NavigationStarted(const std::string& frameId, const std::string& url);
  void LoadingStarted(const std::string& frameId);
  // The response of a document load, by its loader.
  void DocumentResponse(const std::string& loaderId, int httpStatus);
  // A document was committed in the frame.
  void Committed(const std::string& frameId, const std::string& url, const std::string& loaderId);
  void NavigatedWithinDocument(const std::string& frameId, const std::string& url);
  // The main document's load event.
  void MainLoadEventFired();
  void LoadingStopped(const std::string& frameId);
  void FrameDetached(const std::string& frameId);

  // ---- Guarantees ----
  // A main-frame navigation is under way (announced, started or loading).
  bool MainNavigationOpen() const { return mainOpen_ || loading_; }
  // Counts main-frame navigation starts; a fallback armed for one navigation
  // compares it to see that no newer one began since.
  uint64_t MainNavigationCount() const { return mainCount_; }
  // Ends the open main-frame navigation that the browser will not end
  // itself: one start (when none was reported) and one stop.
  void FinishMainNavigation();
  // Forgets everything (a new browser).
  void Reset();

 private:
  FrameInfo Frame(const std::string& frameId, const std::string& url) const;
  void EmitBeforeBrowse(const std::string& frameId, const std::string& url);

  LoadEventSink sink_;
  std::string mainFrame_;
  bool mainOpen_ = false;  // main frame: navigation announced, stop still owed
  bool loading_ = false;   // main frame: loading start emitted, stop not yet
  uint64_t mainCount_ = 0;
  std::set<std::string> announced_;          // frames whose next navigation start is announced
  std::set<std::string> navigating_;         // frames with an announced navigation under way
  std::map<std::string, std::string> urls_;  // last committed URL per frame
  std::map<std::string, int> statuses_;      // HTTP status of the committed document
  std::map<std::string, int> loaderStatus_;  // document responses not yet committed
};

}  // namespace tolvanek
