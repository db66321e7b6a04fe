// Entry point: reads the command line, builds the window around the browser
// component and runs the event loop until the window has closed.
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line_options.h"
#include "app/folder_lock.h"
#include "app/form.h"
#include "app/log.h"
#include "app/progress_line.h"
#include "app/run_summary.h"
#include "app/script_check.h"
#include "platform/chromium_browser.h"
#include "platform/event_loop.h"

using namespace tolvanek;

// Exit codes: 0 for help and version, 2 for a bad command line or a missing folder, 1 for an
// exception while running, kExitFolderInUse for a held lock, otherwise the code the event loop
// returns.
int main(int argc, char** argv) {
  // Case-insensitive token names fold letters beyond ASCII too.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // Skips argv[0], the program name. A parse error prints the message followed by the full usage
  // text.
  CommandLineOptions cl = ParseCommandLineOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.Error.empty()) {
    std::fprintf(stderr, "tolvanek: %s\n\n%s", cl.Error.c_str(), kUsageText);
    return 2;
  }
  if (cl.Help) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (cl.Version) {
    std::printf("tolvanek %s\n", TOLVANEK_VERSION);
    return 0;
  }

  // Without a folder option the executable's own folder is used. A relative path is made absolute
  // against the working directory; if getcwd fails, it stays relative.
  std::string folder = cl.Folder.empty() ? ExecutableFolder() : cl.Folder;
  if (folder[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) folder = std::string(cwd) + "/" + folder;
  }
  if (::access(folder.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "tolvanek: the folder %s does not exist\n", folder.c_str());
    return 2;
  }

  // The check mode only reads the folder and reports. It neither takes the folder lock nor starts
  // a browser.
  if (cl.Check) {
    CheckReport report = CheckFolder(AppPaths::ForFolder(folder).ExeDir);
    std::fwrite(report.Text.data(), 1, report.Text.size(), stdout);
    return CheckExitCode(report);
  }

  try {
    AppPaths paths = AppPaths::ForFolder(folder);
    // The lock lives for the whole try block, so it is released only when main returns or throws.
    FolderLock lock(paths.ExeDir);
    if (!lock.Held()) {
      std::fprintf(stderr, "tolvanek: %s\n", lock.Error().c_str());
      return kExitFolderInUse;
    }
    StartOptions start;
    const char* pathEnv = std::getenv("PATH");
    // An unset PATH searches as an empty one.
    start.BrowserExecutable = FindBrowserExecutable(paths.ExeDir, pathEnv ? pathEnv : "");
    start.Headless = cl.Headless || !DisplayAvailable();
    // Chromium's sandbox refuses to run as root.
    start.NoSandbox = ::geteuid() == 0;
    start.Strict = cl.Strict;

    // Declared in this order so they are destroyed in reverse: form first, then chromium, then
    // loop. The lambdas below hold references to form and loop, which stay valid because Run
    // returns before any of them is destroyed.
    EventLoop loop;
    ChromiumBrowser chromium(loop);
    TForm1 form(loop, chromium, paths, start);
    loop.OnMessage = [&form](uint32_t m) { form.Dispatch(m); };
    form.OnClosed = [&loop, &form] { loop.Quit(form.ExitCode()); };
    // Counts signals across calls; the second signal quits with 130.
    int signals = 0;
    loop.HandleTerminationSignals([&](int) {
      // The first signal closes the window the ordinary way, saving tokens
      // and position; a second one ends at once.
      if (++signals == 1)
        loop.PostMessage(WM_CLOSE);
      else
        loop.Quit(130);
    });
    // On a terminal the status shows as one line updating in place.
    std::unique_ptr<ProgressLine> progress;
    // The timer always exists, but it is enabled only when standard error is a terminal.
    Timer progressTimer(loop);
    if (::isatty(2)) {
      struct winsize ws {};
      // Uses the terminal width minus one column when the query succeeds and reports more than 20
      // columns, otherwise 100. For example, 80 columns gives a width of 79.
      int width = ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20 ? ws.ws_col - 1 : 100;
      progress = std::make_unique<ProgressLine>(stderr, width);
      SetStatusSink([&progress](std::string_view t) { progress->Status(t); });
      // Every 200 ms this shows the latest record. When that step has finished and the runner is
      // at its end, total is passed as the index, so the line reads "finished". A running step
      // shows its time since Start; a finished one shows its recorded Duration.
      progressTimer.OnTimer = [&] {
        const auto& records = form.Runner().Records();
        int total = static_cast<int>(form.Runner().FSteps.size());
        if (records.empty()) return;
        const StepRecord& r = records.back();
        bool ended = r.Outcome != StepOutcome::Running && form.Runner().AtEnd();
        auto took = r.Outcome == StepOutcome::Running ? std::chrono::steady_clock::now() - r.Start
                                                      : r.Duration;
        StepKind kind = form.Runner().FSteps[static_cast<size_t>(r.Index)].Kind;
        progress->Update(ended ? total : r.Index, total, KindName(kind), form.Runner().TextOf(r),
                         std::chrono::duration<double>(took).count());
      };
      progressTimer.SetInterval(200);
      progressTimer.SetEnabled(true);
      // Stops the timer and erases the progress line before restoring the standard-error sink.
      // This way the summary is not followed by a redrawn progress line.
      form.OnSummary = [&](const std::string& text) {
        progressTimer.SetEnabled(false);
        progress->Clear();
        SetStatusSink(nullptr);
        std::fwrite(text.data(), 1, text.size(), stderr);
      };
    }
    // Posted rather than called, so FormShow runs inside the loop once Run has started.
    loop.Post([&form] { form.FormShow(); });
    return loop.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvanek: %s\n", e.what());
    return 1;
  }
}
