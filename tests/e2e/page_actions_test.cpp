// Files page script asks for: PDF, PNG, downloads, programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "actions/png_image.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

// site is the folder that SiteServer serves, and f is the working folder the program runs in.
class PageActionsTest : public ::testing::Test {
 protected:
  PageActionsTest() {
    // The download link's size=5000 is the third file that the download test expects.
    site.Write("page.html",
               "<!doctype html><title>Page</title><h1>Hello</h1>"
               "<a href='/download/link.bin?size=5000' download>file</a>");
  }
  // tool.sh beside the working files: appends each argument it gets, in
  // brackets, to args.txt.
  void WriteArgumentRecorder() {
    // The script appends rather than overwrites, so several RunProgram calls build up one
    // args.txt. The chmod to 0755 makes it executable.
    f.Write("tool.sh",
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> args.txt\n");
    ::chmod((f / "tool.sh").c_str(), 0755);
  }

  // Declaration order matters: server is initialised from site.Path(), so site must be constructed
  // first.
  FixtureFolder site;
  SiteServer server{site.Path()};
  FixtureFolder f;
};

TEST_F(PageActionsTest, PdfAndPngLandWhereThePathRulesSay) {
  f.Write("config.ini",
          "[Browser]\r\nQuit=1\r\nSaveLog=1\r\n[Position]\r\nWidth=640\r\nHeight=480\r\n");
  // Path cases covered: a bare name, a name with its own upper-case extension, a wrong extension,
  // an absolute path under folders that do not exist yet, a name containing '<', and an empty
  // name.
  f.Write("cmd.txt", server.Url("/page.html") +
                         "\nexternal.SaveToPDF('report')\n"
                         "external.SaveToPDF('Report.PDF'); external.SaveToPNG('shot.txt')\n"
                         "external.SaveToPNG('" +
                         f.Path() +
                         "/deep/er/abs.png')\n"
                         "external.SaveToPDF('x<y.pdf')\n"
                         "external.SaveToPNG('')\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // 'report' has no extension, so it gains .pdf inside out/.
  EXPECT_EQ(f.Read("out/report.pdf").substr(0, 5), "%PDF-");
  // An existing .PDF extension is kept as written, with its case unchanged and no second extension
  // added.
  EXPECT_EQ(f.Read("out/Report.PDF").substr(0, 5), "%PDF-");
  // 'shot.txt' becomes shot.png, the absolute path gets its missing folders created, and the empty
  // name falls back to output.png.
  for (const char* png : {"out/shot.png", "deep/er/abs.png", "out/output.png"}) {
    SCOPED_TRACE(png);
    PngInfo info = ReadPngInfo(f.Read(png));
    EXPECT_EQ(info.BitDepth, 8);
    EXPECT_EQ(info.ColorType, 2);  // truecolour without alpha
    EXPECT_GT(info.Width, 0);
  }
  // The name containing '<' produces no file. Instead it leaves an error line in the log.
  EXPECT_FALSE(f.Exists("out/x<y.pdf"));
  EXPECT_NE(f.Log().find("SavePageToPDF - Error "), std::string::npos);
}

TEST_F(PageActionsTest, DownloadsAreCompleteAndNeverOverwriteEachOther) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nSaveLog=1\r\n");
  // Both DownloadFile calls name a.bin: the first is 3,000,000 bytes and the second 1000 bytes.
  // The link click then starts the page's own 5000-byte download, and the trailing sleep keeps the
  // run open while it happens.
  f.Write("cmd.txt", server.Url("/page.html") + "\nexternal.DownloadFile('" +
                         server.Url("/download/a.bin?size=3000000") +
                         "', 'a.bin')\n"
                         "external.DownloadFile('" +
                         server.Url("/download/a.bin?size=1000") +
                         "', 'a.bin')\n"
                         "document.querySelector('a').click()\n"
                         "sleep 500\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr << f.Log();
  // Each file is compared byte for byte with DownloadBytes of the requested size, so a truncated
  // download fails.
  EXPECT_EQ(f.Read("out/a.bin"), DownloadBytes(3000000));
  // The second a.bin does not overwrite the first; it gets the suffix " (2)" before the extension.
  EXPECT_EQ(f.Read("out/a (2).bin"), DownloadBytes(1000));
  // The page's own download goes to the latest DownloadFile target, beside
  // the files written before.
  EXPECT_EQ(f.Read("out/a (3).bin"), DownloadBytes(5000));
  // One announcement for each download, the host's and the page's alike.
  std::string log = f.Log();
  // Each search restarts one character past the previous hit, so every occurrence in the log is
  // counted once.
  size_t lines = 0;
  for (size_t at = log.find("Chromium1BeforeDownload"); at != std::string::npos;
       at = log.find("Chromium1BeforeDownload", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u) << log;
}

TEST_F(PageActionsTest, RunProgramPassesArgumentsVerbatimAndRunsNothingElse) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\n");
  WriteArgumentRecorder();
  // The argument text is split into words with quotes honoured, but nothing else is interpreted.
  // "a b" stays one word, $(touch and pwned) become two plain words, and ';', '|' and '*' are
  // passed through unchanged.
  f.Write("cmd.txt", server.Url("/page.html") +
                         "\nexternal.RunProgram('tool.sh', '-x \"a b\" $(touch pwned) ; touch "
                         "pwned2 | *')\nsleep 1000\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(f.Read("args.txt"),
            "[-x]\n[a b]\n[$(touch]\n[pwned)]\n[;]\n[touch]\n[pwned2]\n[|]\n[*]\n");
  // Neither marker file may exist, which shows that no command substitution or command chaining
  // took place.
  EXPECT_FALSE(f.Exists("pwned"));
  EXPECT_FALSE(f.Exists("pwned2"));
}

TEST_F(PageActionsTest, RunProgramRefusesAnUnterminatedQuoteAndSaysSo) {
  f.Write("config.ini", "[Browser]\r\nQuit=1\r\nSaveLog=1\r\n");
  WriteArgumentRecorder();
  // Only the last call has a text a shell would take; "it's" must not become "its".
  f.Write("cmd.txt", server.Url("/page.html") +
                         "\nexternal.RunProgram('tool.sh', \"it's\")\n"
                         "external.RunProgram('tool.sh', '\\'\"unterminated')\n"
                         "external.RunProgram('tool.sh', \"'it'\\\\''s' done\")\nsleep 1000\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // Only the third call reached the tool: 'it'\''s' joins three quoted pieces into the single word
  // it's.
  EXPECT_EQ(f.Read("args.txt"), "[it's]\n[done]\n");
  std::string log = f.Log();
  // The second search starts just past the first match, which requires two separate error lines,
  // one for each refused call.
  size_t first = log.find("LaunchProgram - Error could not start tool.sh");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("LaunchProgram - Error could not start tool.sh", first + 1), std::string::npos)
      << log;
  // The log must also give the reason for the refusal.
  EXPECT_NE(log.find("tool.sh: unterminated ' quote in the arguments"), std::string::npos) << log;
}

}  // namespace
}  // namespace tolvanek::e2e
