/*
 * Tests the one-line terminal progress display. Format builds "[step+1/total] kind time text",
 * cuts the text to the given width with "..." and keeps escape bytes out. A ProgressLine writing
 * to a stream prints Status text on its own line and then draws its progress line again.
 */
#include "app/progress_line.h"

#include <gtest/gtest.h>

namespace tolvanek {
namespace {

TEST(ProgressLine, ShowsStepOfTotalKindTimeAndShortText) {
  // Step index 2 is shown as 3, and 1.25 seconds prints as 1.2s.
  EXPECT_EQ(ProgressLine::Format(2, 10, "script", "a = 1", 1.25, 60),
            "[3/10] script     1.2s  a = 1");
  std::string longText(200, 'x');
  std::string line = ProgressLine::Format(0, 1, "url", longText, 0, 60);
  EXPECT_EQ(line.size(), 60u);
  EXPECT_EQ(line.substr(line.size() - 3), "...");
  // An index equal to the total means the run is over, so the line reads "finished" with no kind,
  // time or text.
  EXPECT_EQ(ProgressLine::Format(5, 5, "sleep", "", 0, 60), "[5/5] finished");
  // Escape sequences from a page never reach the terminal.
  EXPECT_EQ(ProgressLine::Format(0, 1, "script", "a\x1b[2Jb\nc", 0, 60).find('\x1b'),
            std::string::npos);
}

TEST(ProgressLine, LogTextsAppearAboveTheUpdatingLine) {
  char* buf = nullptr;
  size_t size = 0;
  // open_memstream gathers the output in memory, and buf and size are only complete after fclose.
  // That is why the stream is closed before the string is built.
  std::FILE* out = open_memstream(&buf, &size);
  ProgressLine p(out, 60);
  p.Update(0, 2, "url", "http://a/", 0.5);
  p.Status("Advance - IN");
  p.Clear();
  std::fclose(out);
  std::string s(buf, size);
  std::free(buf);
  size_t status = s.find("Advance - IN\n");
  ASSERT_NE(status, std::string::npos) << s;
  // The progress line is drawn again after the status line.
  EXPECT_NE(s.find("[1/2] url", status), std::string::npos) << s;
}

}  // namespace
}  // namespace tolvanek
