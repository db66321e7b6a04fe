// The main window: owner of nearly all state. It hosts the browser
// component, receives the posted window messages and hands the step runner
// the events it needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions/action_queue.h"
#include "app/ini_file.h"
#include "app/settings.h"
#include "bridge/token_list.h"
#include "platform/browser_component.h"
#include "platform/event_loop.h"
#include "script/step_runner.h"

namespace tolvanek {

// The folders the window works in, each with a trailing '/'.
struct AppPaths {
  std::string ExeDir;
  std::string LogDir;
  std::string IncludeDir;
  static AppPaths ForFolder(std::string folder);
};

struct StartOptions {
  std::string BrowserExecutable;  // empty: none found
  bool Headless = true;
  bool NoSandbox = false;
  // Script steps that failed or timed out make the exit code kExitStepsFailed.
  bool Strict = false;
  // Print the run summary on standard error at the end.
  bool PrintSummary = true;
};

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBrowserFailed = 1;  // browser missing, failed to start, crashed
inline constexpr int kExitSaveFailed = 3;     // token.txt or config.ini could not be saved
inline constexpr int kExitFolderInUse = 4;    // another run has the working folder
inline constexpr int kExitStepsFailed = 5;    // with --strict: script steps failed or timed out
inline constexpr int kExitStartFailed = 6;    // token.txt or cmd.txt could not be read

class TForm1 : private RunnerHost {
 public:
  TForm1(EventLoop& loop, BrowserComponent& chromium, AppPaths paths, StartOptions options);
  ~TForm1() override;

  void FormShow();
  void RetryCreateBrowser();
  void Chromium1AfterCreated();
  // The window's message dispatch.
  void Dispatch(uint32_t message);
  void RequestQuit() override;
  void OpenDevTools();
  void Chromium1ProcessMessageReceived(const PageContext& context, const ProcessMessage& message);

  // Page actions behind the host functions; each is queued and carried out
  // in the order page script asked for it.
  void SavePageToPDF(const std::string& path);
  void SavePageToPNG(const std::string& path);
  void LaunchProgramAction(const std::string& exename, const std::string& arg);
  void BeginDownload(const std::string& url, const std::string& path);

  // Runs the close sequence (tokens, position, browser) and then `done`.
  void FormClose(std::function<void()> done);

  // Called once the window has closed; the loop then ends with ExitCode().
  std::function<void()> OnClosed;
  // Receives the run summary text at the end (default: standard error).
  std::function<void(const std::string&)> OnSummary;
  int ExitCode() const { return exitCode_; }

  // State, public for the unit tests as the fields of a window are.
  const AppPaths& Paths() const { return paths_; }
  StepRunner& Runner() { return runner_; }
  TokenList& Tokens() { return FTokens; }
  bool BrowserCreated() const { return runner_.FBrowserCreated; }
  const WindowPlacement& Placement() const { return placement_; }

 private:
  // RunnerHost
  std::string ExpandTags(std::string_view text) override;
  void LoadURL(const std::string& url) override;
  void StopLoad() override;
  void CallJS(const std::string& text, uint64_t serial) override;
  std::string IncludeJS(const std::string& name) override;
  void IncludeLoadEndJS(const std::string& name) override;
  void PostStepAdvance() override;
  void InterruptScript() override;
  bool ActionsPending() const override;
  void StepFinished(const StepRecord& record) override;

  void Construct();
  // Reads, expands and runs an include file; `ran` (may be null) hears when
  // its code has run. False when nothing reached the page; `error` then
  // holds why, if it was an error.
  bool RunIncludeFile(const std::string& name, std::function<void(const std::string&)> ran,
                      std::string& error);
  void SetBrowser1();
  BrowserOptions MakeBrowserOptions();
  void BindBrowserEvents();
  void Chromium1BrowserGone(const std::string& reason);
  void Chromium1RendererGone(const std::string& reason);
  void Chromium1BeforeDownload(const DownloadItem& item, std::function<void(std::string)> cont);
  void Chromium1DownloadFinished(const DownloadItem& item, bool ok, const std::string& result);
  bool WorkPending() const;
  void CloseNow();
  void FinishClose();
  void WriteRunSummary();

  EventLoop& loop_;
  BrowserComponent& Chromium1;
  AppPaths paths_;
  StartOptions options_;
  Timer RunnerTimer;
  Timer WaitTimer;
  StepRunner runner_;
  ActionQueue actions_;

  std::unique_ptr<IniFile> FIni;
  TokenList FTokens;
  // token.txt is written back only when it was read (or absent): a file that
  // could not be read must not be replaced by an empty list.
  bool tokensSafeToSave_ = false;
  // A start file could not be read, so the script was not played as asked.
  bool startFailed_ = false;
  std::string FUserAgent;
  int32_t FShowDevTools = 0;
  int32_t FDefaultSleep = 0;
  WindowPlacement placement_;

  bool browserRequested_ = false;
  bool retried_ = false;
  bool closing_ = false;
  // The DownloadFile download under way, so that the close can give it up.
  struct RunningDownload {
    std::string Url;
    std::function<void()> Done;
    bool GivenUp = false;
  };
  std::shared_ptr<RunningDownload> runningDownload_;
  bool closeGraceOver_ = false;
  static std::string DownloadNotFinished(const std::string& url);
  void GiveUpDownloads();
  int exitCode_ = kExitOk;
  std::function<void()> closeDone_;
  // Target of the latest DownloadFile call; downloads a page starts by
  // itself go there too (beside it when that file exists from this run).
  std::string FDownloadPath;
  int pageDownloads_ = 0;  // downloads pages started that are still running

  // For the run summary.
  std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point startedSteady_ = std::chrono::steady_clock::now();
  std::vector<std::string> filesWritten_;
  std::map<int32_t, std::string> pictures_;
};

}  // namespace tolvanek
