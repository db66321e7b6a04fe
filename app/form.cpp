#include "app/form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "actions/launch_program.h"
#include "actions/output_file.h"
#include "actions/paths.h"
#include "actions/png_image.h"
#include "app/log.h"
#include "app/log_texts.h"
#include "app/run_summary.h"
#include "bridge/page_script.h"
#include "bridge/process_messages.h"
#include "bridge/template_expander.h"
#include "bridge/tok_init.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "script/cmd_file.h"
#include "script/script_injection.h"

namespace tolvanek {

namespace {

std::string Arg(const ProcessMessage& m, size_t i) {
  return i < m.Args.size() ? m.Args[i] : "";
}

// How long the close waits for page actions still writing files, and for the
// browser to report its window before the position is saved from memory.
constexpr int kCloseActionsGraceMs = 60000;
// A page that never paints (a script in its head that never arrives) never
// answers a snapshot; the failure picture must not hold the run up for ever.
constexpr int kPictureTimeoutMs = 5000;

}  // namespace

AppPaths AppPaths::ForFolder(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return AppPaths{folder, folder + "log/", folder + "include/"};
}

TForm1::TForm1(EventLoop& loop, BrowserComponent& chromium, AppPaths paths, StartOptions options)
    : loop_(loop),
      Chromium1(chromium),
      paths_(std::move(paths)),
      options_(std::move(options)),
      RunnerTimer(loop),
      WaitTimer(loop),
      runner_(*this, RunnerTimer, WaitTimer) {
  RunnerTimer.OnTimer = [this] { runner_.RunnerTimerTimer(); };
  WaitTimer.OnTimer = [this] { runner_.WaitTimerTimer(); };
  actions_.OnIdle = [this] { runner_.ActionsSettled(); };
  BindBrowserEvents();
  Construct();
}

TForm1::~TForm1() {
  Chromium1.OnAfterCreated = nullptr;
  Chromium1.OnBeforeBrowse = nullptr;
  Chromium1.OnLoadStart = nullptr;
  Chromium1.OnLoadEnd = nullptr;
  Chromium1.OnLoadingStateChange = nullptr;
  Chromium1.OnAddressChange = nullptr;
  Chromium1.OnProcessMessageReceived = nullptr;
  Chromium1.OnBeforeDownload = nullptr;
  Chromium1.OnDownloadFinished = nullptr;
  Chromium1.OnBrowserGone = nullptr;
  Chromium1.OnWindowClosed = nullptr;
  Chromium1.OnRendererGone = nullptr;
  Chromium1.OnProxyAuthFailed = nullptr;
}

void TForm1::BindBrowserEvents() {
  Chromium1.OnAfterCreated = [this] { Chromium1AfterCreated(); };
  Chromium1.OnBeforeBrowse = [this](const FrameInfo& f) { runner_.Chromium1BeforeBrowse(f); };
  Chromium1.OnLoadStart = [this](const FrameInfo& f) { runner_.Chromium1LoadStart(f); };
  Chromium1.OnLoadEnd = [this](const FrameInfo& f, int status) {
    runner_.Chromium1LoadEnd(f, status);
  };
  Chromium1.OnLoadingStateChange = [this](bool loading) {
    runner_.Chromium1LoadingStateChange(loading);
  };
  Chromium1.OnAddressChange = [this](const FrameInfo& f, const std::string& url) {
    runner_.Chromium1AddressChange(f, url);
  };
  Chromium1.OnProcessMessageReceived = [this](const PageContext& c, const ProcessMessage& m) {
    Chromium1ProcessMessageReceived(c, m);
  };
  Chromium1.OnBeforeDownload = [this](const DownloadItem& item,
                                      std::function<void(std::string)> cont) {
    Chromium1BeforeDownload(item, std::move(cont));
  };
  Chromium1.OnDownloadFinished = [this](const DownloadItem& item, bool ok,
                                        const std::string& result) {
    Chromium1DownloadFinished(item, ok, result);
  };
  Chromium1.OnBrowserGone = [this](const std::string& reason) { Chromium1BrowserGone(reason); };
  // Closing the browser's window is closing Tolvanek.
  Chromium1.OnWindowClosed = [this] { loop_.PostMessage(WM_CLOSE); };
  Chromium1.OnRendererGone = [this](const std::string& reason) { Chromium1RendererGone(reason); };
  Chromium1.OnProxyAuthFailed = [](const std::string& reason) {
    WriteLog(Concat("Chromium1ProxyAuth - Error ", reason));
  };
}

// Construction: folders, settings, tokens, script, and last the log file, so
// lines logged before it reach only the status display.
void TForm1::Construct() {
  bool filesRead = false;
  try {
    RunnerTimer.SetEnabled(false);
    runner_.FStepIndex = -1;
    runner_.FStepBusy = false;

    ::mkdir(paths_.LogDir.c_str(), 0755);

    FIni = std::make_unique<IniFile>(paths_.ExeDir + "config.ini");
    // Adding the missing UserAgent key is a convenience: when the file
    // cannot take it (a full disk), the run still gets its settings, tokens
    // and script instead of idling with none of them.
    std::string iniWriteError;
    BrowserSettings s = LoadBrowserSettings(*FIni, &iniWriteError);
    if (!iniWriteError.empty()) WriteLog(Concat(kTForm1Error, iniWriteError));
    runner_.FTimeout = s.Timeout;
    FShowDevTools = s.ShowDevTools;
    FDefaultSleep = s.DefaultSleep;
    SaveLogEnabled = s.SaveLog;
    runner_.FQuitAtEnd = s.Quit;
    FUserAgent = s.UserAgent;
    runner_.FLoadEndJS = s.LoadEndJS;
    placement_ = LoadWindowPlacement(*FIni);

    FTokens.Lines.clear();
    const std::string tokenFile = paths_.ExeDir + "token.txt";
    if (FileExists(tokenFile) || ::access(tokenFile.c_str(), F_OK) == 0)
      FTokens.LoadFromFile(tokenFile);
    tokensSafeToSave_ = true;

    try {
      runner_.FSteps = LoadCmdFile(paths_.ExeDir + "cmd.txt", FDefaultSleep);
      runner_.FStepIndex = -1;
    } catch (const std::exception& e) {
      WriteLog(Concat(kLoadCmdFileError, e.what()));
      startFailed_ = true;
    }
    filesRead = true;

    OpenLogFile(paths_.LogDir);
  } catch (const std::exception& e) {
    WriteLog(Concat(kTForm1Error, e.what()));
    // An unwritable log folder is only logged; a file the run could not
    // read means the script was not played.
    if (!filesRead) startFailed_ = true;
  }
}

BrowserOptions TForm1::MakeBrowserOptions() {
  BrowserOptions o;
  o.Executable = options_.BrowserExecutable;
  o.UserDataDir = paths_.ExeDir + "cef/User Data";
  o.CacheDir = paths_.ExeDir + "cef/cache";
  o.DownloadDir = paths_.ExeDir + "cef/downloads";
  EnsureFolder(o.DownloadDir);
  o.Headless = options_.Headless;
  o.NoSandbox = options_.NoSandbox;
  o.Bounds = WindowBounds{placement_.Left, placement_.Top, placement_.Width, placement_.Height};
  o.Positioned = placement_.Designed;
  o.Title = "Tolvanek";
  // The proxy mode is a start-up switch of the browser, so it is read here,
  // just before the browser is created; the credentials follow in SetBrowser1.
  if (FIni) o.Proxy = ToProxyConfig(LoadProxySettings(*FIni));
  o.Proxy.Username.clear();
  o.Proxy.Password.clear();
  o.BindingName = std::string(kBindingName);
  o.PageScript = PageScriptSource(kBindingName);
  return o;
}

void TForm1::FormShow() {
  if (runner_.FBrowserCreated) return;
  try {
    browserRequested_ = true;
    if (!Chromium1.CreateBrowser(MakeBrowserOptions())) loop_.PostMessage(WM_BROWSER_RETRY);
  } catch (const std::exception& e) {
    WriteLog(Concat(kFormShowError, e.what()));
  }
}

void TForm1::RetryCreateBrowser() {
  if (runner_.FBrowserCreated) return;
  retried_ = true;
  bool ok = false;
  try {
    ok = Chromium1.CreateBrowser(MakeBrowserOptions());
  } catch (const std::exception& e) {
    WriteLog(Concat("RetryCreateBrowser - Error ", e.what()));
  }
  // Without a browser nothing can ever run, and there is no window for the
  // user to close: say why and end instead of waiting for ever.
  if (!ok) {
    Chromium1BrowserGone(options_.BrowserExecutable.empty()
                             ? "Chromium was not found: install the chromium package, or put a "
                               "chromium executable into " +
                                   paths_.ExeDir + "cef/"
                             : Chromium1.LastError());
  }
}

void TForm1::Chromium1AfterCreated() {
  runner_.FBrowserCreated = true;
  SetBrowser1();
  loop_.PostMessage(WM_STEP_ADVANCE);
}

void TForm1::SetBrowser1() {
  try {
    if (!FUserAgent.empty()) Chromium1.SetUserAgentOverride(FUserAgent);
    if (FShowDevTools == 1) Chromium1.ShowDevTools();
    if (FIni) {
      ProxySettings p = LoadProxySettings(*FIni);
      if (std::string why = ProxyFallbackReason(p); !why.empty())
        WriteLog(Concat(kSetBrowser1Error, why));
      ProxyConfig c = ToProxyConfig(p);
      if (c.ProxyMode == ProxyConfig::Mode::FixedServers)
        Chromium1.SetProxyCredentials(p.ProxyUsername, p.ProxyPassword);
    }
  } catch (const std::exception& e) {
    WriteLog(Concat(kSetBrowser1Error, e.what()));
  }
}

void TForm1::Dispatch(uint32_t message) {
  switch (message) {
    case WM_STEP_ADVANCE:
      if (!closing_) runner_.Advance();
      break;
    case WM_BROWSER_RETRY:
      RetryCreateBrowser();
      break;
    case WM_CLOSE:
      FormClose(nullptr);
      break;
    default:
      break;
  }
}

void TForm1::RequestQuit() {
  WriteLog(kQuit);
  loop_.PostMessage(WM_CLOSE);
}

void TForm1::OpenDevTools() {
  try {
    WriteLog(kShowDevTools);
    Chromium1.ShowDevTools();
  } catch (const std::exception&) {
  }
}

// ---- Runner host ----

std::string TForm1::ExpandTags(std::string_view text) {
  return ExpandTemplate(text, [this](std::string_view name) { return FTokens.Value(name); });
}

void TForm1::LoadURL(const std::string& url) {
  if (Chromium1.Initialized()) Chromium1.LoadURL(url);
}

void TForm1::StopLoad() {
  if (Chromium1.Initialized()) Chromium1.StopLoad();
}

void TForm1::CallJS(const std::string& text, uint64_t serial) {
  std::string script = BuildCallJsScript(ExpandTags(text));
  if (!Chromium1.Initialized()) {
    runner_.ScriptSettled(serial, "no browser");
    return;
  }
  Chromium1.ExecuteJavaScript(script, "", [this, serial](const std::string& error) {
    // A script cut off by the close itself is no error of the script's.
    if (!error.empty() && !closing_) WriteLog(Concat("CallJS - Error ", error));
    runner_.ScriptSettled(serial, error);
  });
}

std::string TForm1::IncludeJS(const std::string& name) {
  std::string error;
  RunIncludeFile(name, nullptr, error);
  return error;
}

void TForm1::IncludeLoadEndJS(const std::string& name) {
  auto settled = [this] { runner_.LoadEndJSSettled(); };
  std::string error;
  if (!RunIncludeFile(
          name, [settled](const std::string&) { settled(); }, error))
    loop_.Post(settled);
}

bool TForm1::RunIncludeFile(const std::string& name, std::function<void(const std::string&)> ran,
                            std::string& error) {
  WriteLog(Concat(kIncludeJS, name));
  if (name.empty()) return false;
  try {
    std::string text = ReadTextFile(paths_.IncludeDir + name);
    if (!Chromium1.Initialized()) return false;
    Chromium1.ExecuteJavaScript(ExpandTags(text), "", std::move(ran));
    return true;
  } catch (const std::exception& e) {
    // The include is skipped either way; the line tells the user why, and
    // an include step counts as failed.
    WriteLog(Concat("IncludeJS - Error ", e.what()));
    error = e.what();
    return false;
  }
}

void TForm1::PostStepAdvance() {
  loop_.PostMessage(WM_STEP_ADVANCE);
}

void TForm1::InterruptScript() {
  if (Chromium1.Initialized()) Chromium1.TerminateExecution();
}

bool TForm1::ActionsPending() const {
  return actions_.Pending();
}

void TForm1::StepFinished(const StepRecord& record) {
  if (record.Outcome != StepOutcome::Failed && record.Outcome != StepOutcome::TimedOut) return;
  if (closing_ || !Chromium1.Initialized()) return;
  // A picture of the page as it stood when the step failed; the next step
  // waits for it like for any page action.
  int32_t line = runner_.FSteps.at(static_cast<size_t>(record.Index)).Line;
  std::string target = paths_.LogDir + RunStamp(started_) + "-line" + std::to_string(line) + ".png";
  int32_t index = record.Index;
  actions_.Push([this, target, index](std::function<void()> done) {
    // A page that never paints must not hold the run up for long.
    Chromium1.TakeSnapshot(kPictureTimeoutMs,
                           [this, target, index, done](bool ok, std::string png) {
                             try {
                               if (!ok) throw std::runtime_error(png);
                               WriteOutputFile(target, ToOpaqueRgbPng(png));
                               pictures_[index] = target;
                             } catch (const std::exception& e) {
                               WriteLog(Concat("StepFinished - Error ", e.what()));
                             }
                             done();
                           });
  });
}

// ---- Messages from page script ----

void TForm1::Chromium1ProcessMessageReceived(const PageContext& context,
                                             const ProcessMessage& message) {
  try {
    const std::string& n = message.Name;
    if (n == kMsgStepDone) {
      runner_.StepSignal(false, "");
    } else if (n == kMsgStepFail) {
      runner_.StepSignal(true, Arg(message, 0));
    } else if (n == kMsgSetGlobalVar) {
      FTokens.StoreGlobalVar(Arg(message, 0), Arg(message, 1));
    } else if (n == kMsgTokDump) {
      // The answer goes to the context that asked, not to whichever
      // context happens to be newest.
      Chromium1.EvaluateInContext(context, BuildTokInitScript(FTokens.NamedPairs()));
    } else if (n == kMsgQuit) {
      RequestQuit();
    } else if (n == kMsgShowDevTools) {
      OpenDevTools();
    } else if (n == kMsgSaveToPdf) {
      SavePageToPDF(Arg(message, 0));
    } else if (n == kMsgSaveToPng) {
      SavePageToPNG(Arg(message, 0));
    } else if (n == kMsgRunProgram) {
      LaunchProgramAction(Arg(message, 0), Arg(message, 1));
    } else if (n == kMsgDownloadFile) {
      BeginDownload(Arg(message, 0), Arg(message, 1));
    }
  } catch (const std::exception& e) {
    WriteLog(Concat(kChromium1ProcessMessageReceivedError, e.what()));
  }
}

// ---- Page actions ----

namespace {

// Resolves the target of a PDF or PNG save: out/ for bare names, the format's
// extension forced unless it matches apart from case.
std::string SaveTarget(const std::string& path, const std::string& defaultName,
                       const std::string& ext, const std::string& exeDir) {
  std::string target = *ResolveOutputPath(path, defaultName, exeDir);
  if (AsciiLower(ExtensionOf(target)) != ext) target = ChangeExtension(target, ext);
  EnsureFolder(FolderPart(target));
  return target;
}

}  // namespace

void TForm1::SavePageToPDF(const std::string& path) {
  actions_.Push([this, path](std::function<void()> done) {
    std::string target;
    try {
      target = SaveTarget(path, "output.pdf", ".pdf", paths_.ExeDir);
    } catch (const std::exception& e) {
      WriteLog(Concat("SavePageToPDF - Error ", e.what()));
      return done();
    }
    if (!Chromium1.Initialized()) {
      WriteLog("SavePageToPDF - Error no browser");
      return done();
    }
    Chromium1.PrintToPDF([this, target, done](bool ok, std::string data) {
      try {
        if (!ok) throw std::runtime_error(data);
        WriteOutputFile(target, data);
        filesWritten_.push_back(target);
      } catch (const std::exception& e) {
        WriteLog(Concat("SavePageToPDF - Error ", e.what()));
      }
      done();
    });
  });
}

void TForm1::SavePageToPNG(const std::string& path) {
  actions_.Push([this, path](std::function<void()> done) {
    std::string target;
    try {
      target = SaveTarget(path, "output.png", ".png", paths_.ExeDir);
    } catch (const std::exception& e) {
      WriteLog(Concat("SavePageToPNG - Error ", e.what()));
      return done();
    }
    if (!Chromium1.Initialized()) {
      WriteLog("SavePageToPNG - Error no browser");
      return done();
    }
    Chromium1.TakeSnapshot(0, [this, target, done](bool ok, std::string png) {
      try {
        if (!ok) throw std::runtime_error(png);
        WriteOutputFile(target, ToOpaqueRgbPng(png));
        filesWritten_.push_back(target);
      } catch (const std::exception& e) {
        WriteLog(Concat("SavePageToPNG - Error ", e.what()));
      }
      done();
    });
  });
}

void TForm1::LaunchProgramAction(const std::string& exename, const std::string& arg) {
  actions_.Push([this, exename, arg](std::function<void()> done) {
    std::string why;
    if (!LaunchProgram(exename, arg, paths_.ExeDir, &why))
      WriteLog(Concat("LaunchProgram - Error could not start ",
                      why.empty() ? exename : exename + ": " + why));
    done();
  });
}

void TForm1::BeginDownload(const std::string& url, const std::string& path) {
  actions_.Push([this, url, path](std::function<void()> done) {
    // Queued behind a download the close gave up on: given up as well.
    if (closeGraceOver_) {
      WriteLog(DownloadNotFinished(url));
      return done();
    }
    std::string target;
    try {
      auto resolved = ResolveOutputPath(path, std::nullopt, paths_.ExeDir);
      if (!resolved) return done();
      target = *resolved;
      EnsureFolder(FolderPart(target));
      FDownloadPath = target;
    } catch (const std::exception& e) {
      WriteLog(Concat("BeginDownload - Error ", e.what()));
      return done();
    }
    if (!Chromium1.Initialized()) return done();
    auto running = std::make_shared<RunningDownload>(RunningDownload{url, done, false});
    runningDownload_ = running;
    Chromium1.StartDownload(url, target,
                            [this, running, target](bool ok, const std::string& result) {
                              if (running->GivenUp) {
                                // Reported as not finished: a file that
                                // arrives after all is not kept.
                                if (ok && !result.empty()) ::unlink(result.c_str());
                                return;
                              }
                              if (runningDownload_ == running) runningDownload_.reset();
                              // The name actually used: an earlier file of the
                              // run may have taken the one asked for.
                              if (ok)
                                filesWritten_.push_back(result.empty() ? target : result);
                              else
                                WriteLog(Concat("BeginDownload - Error ", result));
                              running->Done();
                            });
  });
}

std::string TForm1::DownloadNotFinished(const std::string& url) {
  return Concat("BeginDownload - Error ", url + ": not finished when the program closed");
}

// The close has waited long enough: the download still running is reported
// before the run summary, and those queued behind it with it.
void TForm1::GiveUpDownloads() {
  closeGraceOver_ = true;
  if (auto running = std::exchange(runningDownload_, nullptr)) {
    running->GivenUp = true;
    WriteLog(DownloadNotFinished(running->Url));
    running->Done();
  }
}

void TForm1::Chromium1BeforeDownload(const DownloadItem& item,
                                     std::function<void(std::string)> cont) {
  try {
    WriteLog(kChromium1BeforeDownload);
    // The host's own downloads are announced as well; their target is set.
    if (!cont) return;
    std::string target = FDownloadPath;
    if (target.empty()) {
      // Before any DownloadFile call the file keeps the name the page gave it.
      std::string name = item.SuggestedName.empty() ? "download" : NamePart(item.SuggestedName);
      target = ResolveOutputPath(name, std::string("download"), paths_.ExeDir).value_or("");
    }
    ++pageDownloads_;
    cont(target);
  } catch (const std::exception&) {
    if (cont) cont(std::string());
  }
}

void TForm1::Chromium1DownloadFinished(const DownloadItem& /*item*/, bool ok,
                                       const std::string& result) {
  if (pageDownloads_ > 0) --pageDownloads_;
  if (ok)
    filesWritten_.push_back(result);
  else
    WriteLog(Concat("Chromium1DownloadFinished - Error ", result));
  if (!WorkPending() && actions_.OnIdle) actions_.OnIdle();
}

bool TForm1::WorkPending() const {
  return actions_.Pending() || pageDownloads_ > 0;
}

// ---- Failures of the browser ----

void TForm1::Chromium1BrowserGone(const std::string& reason) {
  WriteLog(
      Concat("Chromium1BrowserGone - Error ", reason.empty() ? "the browser has exited" : reason));
  if (exitCode_ == kExitOk) exitCode_ = kExitBrowserFailed;
  loop_.PostMessage(WM_CLOSE);
}

void TForm1::Chromium1RendererGone(const std::string& reason) {
  WriteLog(Concat("Chromium1RendererGone - Error ", reason.empty() ? "the page crashed" : reason));
  if (exitCode_ == kExitOk) exitCode_ = kExitBrowserFailed;
  loop_.PostMessage(WM_CLOSE);
}

// ---- Closing ----

void TForm1::FormClose(std::function<void()> done) {
  if (done) closeDone_ = std::move(done);
  if (closing_) return;
  closing_ = true;
  RunnerTimer.SetEnabled(false);
  WaitTimer.SetEnabled(false);
  if (!WorkPending()) return CloseNow();
  // Files page script asked for are finished before the program ends.
  auto guard = std::make_shared<Timer>(loop_);
  auto fired = std::make_shared<bool>(false);
  auto finish = [this, guard, fired] {
    if (*fired) return;
    *fired = true;
    guard->SetEnabled(false);
    CloseNow();
  };
  guard->OnTimer = [this, finish] {
    GiveUpDownloads();
    finish();
  };
  guard->SetInterval(kCloseActionsGraceMs);
  guard->SetEnabled(true);
  actions_.OnIdle = [this, finish] {
    if (!WorkPending()) finish();
  };
}

void TForm1::CloseNow() {
  try {
    if (tokensSafeToSave_) FTokens.SaveToFile(paths_.ExeDir + "token.txt");
  } catch (const std::exception& e) {
    WriteLog(Concat("FormClose - Error ", e.what()));
    exitCode_ = kExitSaveFailed;
  }
  if (!runner_.FBrowserCreated || !Chromium1.Initialized()) {
    // No window ever existed: its position is unknown and stays as it was.
    return FinishClose();
  }
  Chromium1.GetWindowBounds([this](bool ok, WindowBounds b) {
    if (!ok) b = WindowBounds{placement_.Left, placement_.Top, placement_.Width, placement_.Height};
    try {
      if (FIni) SavePosition(*FIni, b);
    } catch (const std::exception& e) {
      WriteLog(Concat("FormClose - Error ", e.what()));
      exitCode_ = kExitSaveFailed;
    }
    FinishClose();
  });
}

void TForm1::WriteRunSummary() {
  RunFacts facts;
  facts.Started = started_;
  facts.Elapsed = std::chrono::steady_clock::now() - startedSteady_;
  facts.TotalSteps = static_cast<int>(runner_.FSteps.size());
  facts.Script = &runner_.FSteps;
  facts.History = &runner_.History();
  facts.FilesWritten = filesWritten_;
  facts.Pictures = pictures_;
  // Ending with 0 would report a run that played nothing as a success.
  if (startFailed_ && exitCode_ == kExitOk) exitCode_ = kExitStartFailed;
  if (options_.Strict && exitCode_ == kExitOk && HasStepFailures(facts))
    exitCode_ = kExitStepsFailed;
  facts.ExitCode = exitCode_;
  if (options_.PrintSummary) {
    if (OnSummary)
      OnSummary(SummaryText(facts));
    else {
      // Written by size: a NUL in a step's text must not cut the rest off.
      std::string text = SummaryText(facts);
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
  }
  try {
    WriteFileAtomic(paths_.LogDir + RunStamp(started_) + ".json", SummaryJson(facts));
  } catch (const std::exception& e) {
    WriteLog(Concat("WriteRunSummary - Error ", e.what()));
  }
}

void TForm1::FinishClose() {
  WriteRunSummary();
  Chromium1.CloseBrowser([this] {
    if (closeDone_) {
      auto d = std::move(closeDone_);
      d();
    }
    if (OnClosed) OnClosed();
  });
}

}  // namespace tolvanek
