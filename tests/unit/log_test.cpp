/*
 * Tests the logging module through its global state. That state is the day file opened by
 * OpenLogFile, the SaveLogEnabled switch and the status sink that sees each line. The fixture
 * makes a temporary folder and collects status texts into status_. TearDown closes the file,
 * clears the sink and resets SaveLogEnabled to 0, because these globals outlive each test.
 * Separate tests cover the exact stamp format of FormatLogLine, and how TerminalSafeText replaces
 * control characters while keeping printable UTF-8.
 */
#include "app/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/log_texts.h"

namespace tolvanek {
namespace {

// Builds a time point from local calendar fields. tm_isdst = -1 lets mktime work out daylight
// saving. The milliseconds are added afterwards because std::tm has no field below seconds.
std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s,
                                                int ms) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// Today's local date as "YYYYMMDD.txt", the file name these tests expect OpenLogFile to use in the
// given folder.
std::string TodaysName() {
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d.txt", &lt);
  return name;
}

// Each line has the form "YYYY/MM/DD HH:MM:SS:mmm text\r\n". For example, 45 ms prints as ":045".
// Empty text still keeps the space before the CRLF. Breaks inside the text pass through untouched,
// and only one CRLF is appended.
TEST(FormatLogLine, StampTextAndCrLf) {
  struct Case {
    std::chrono::system_clock::time_point t;
    std::string text;
    std::string want;
  } cases[] = {
      {LocalTime(2024, 3, 5, 7, 8, 9, 45), "Advance - IN",
       "2024/03/05 07:08:09:045 Advance - IN\r\n"},
      {LocalTime(2023, 12, 31, 23, 59, 59, 999), "", "2023/12/31 23:59:59:999 \r\n"},
      {LocalTime(2025, 1, 1, 0, 0, 0, 0), "x", "2025/01/01 00:00:00:000 x\r\n"},
      {LocalTime(2024, 7, 15, 13, 0, 1, 500), "Advance - Error a\r\nb\nc",
       "2024/07/15 13:00:01:500 Advance - Error a\r\nb\nc\r\n"},
      {LocalTime(2024, 7, 15, 13, 0, 1, 7), std::string(kWaitTimerTimeout),
       "2024/07/15 13:00:01:007 WaitTimer: timeout \xE2\x86\x92 StopLoad\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogLine(c.t, c.text), c.want);
}

// Each piece keeps its own '\n', and a final unterminated tail is kept as well. An empty string
// gives no pieces.
std::vector<std::string> SplitKeepingBreaks(const std::string& s) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find('\n', pos);
    end = end == std::string::npos ? s.size() : end + 1;
    lines.push_back(s.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so tmpl then names the created folder. The ASSERT ends
    // SetUp if creation failed.
    char tmpl[] = "/tmp/log_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    SetStatusSink([this](std::string_view t) { status_.emplace_back(t); });
  }
  void TearDown() override {
    CloseLogFileForTests();
    SetStatusSink(nullptr);
    SaveLogEnabled = 0;
    std::filesystem::remove_all(dir_);
  }

  std::string ReadLog() const {
    std::ifstream in(dir_ + TodaysName(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  std::vector<std::string> status_;
};

// The log with each line's time stamp replaced by "<t> ", so whole files
// compare exactly; a line with a malformed stamp stays as it is.
std::string Unstamp(const std::string& log) {
  // 'N' positions must be digits and every other position must match exactly. For example,
  // "2024/03/05 07:08:09:045 Quit\r\n" becomes "<t> Quit\r\n".
  static const std::string kMask = "NNNN/NN/NN NN:NN:NN:NNN ";
  std::string out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(pos, end - pos);
    bool stamped = line.size() >= kMask.size();
    for (size_t i = 0; stamped && i < kMask.size(); ++i)
      stamped = kMask[i] == 'N' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == kMask[i];
    out += stamped ? "<t> " + line.substr(kMask.size()) : line;
    pos = end;
  }
  return out;
}

// A line written before OpenLogFile reaches only the status sink. Opening the file later does not
// copy it into the file.
TEST_F(LogTest, BeforeTheFileIsOpenLinesReachOnlyTheStatus) {
  SaveLogEnabled = 1;
  WriteLog("LoadCmdFile - Error no cmd.txt");
  EXPECT_EQ(status_, std::vector<std::string>{"LoadCmdFile - Error no cmd.txt"});
  OpenLogFile(dir_);
  EXPECT_EQ(ReadLog(), "");
}

// With SaveLogEnabled at 0, which TearDown restores, the day file is still created but stays
// empty, while the status sink sees every line.
TEST_F(LogTest, SaveLogZeroCreatesTheDaysFileButWritesNothing) {
  OpenLogFile(dir_);
  EXPECT_TRUE(std::filesystem::exists(dir_ + TodaysName()));
  WriteLog(kAdvanceIn);
  WriteLog(kAdvanceOut);
  EXPECT_EQ(ReadLog(), "");
  EXPECT_EQ(status_, (std::vector<std::string>{"Advance - IN", "Advance - OUT"}));
}

TEST_F(LogTest, AnyNonZeroSaveLogWritesLinesInOrder) {
  // Both 1 and -1 enable writing. The file is deleted before each round so each read sees only
  // that round's two lines, and the non-ASCII bytes come back unchanged.
  for (int32_t on : {1, -1}) {
    std::filesystem::remove(dir_ + TodaysName());
    SaveLogEnabled = on;
    OpenLogFile(dir_);
    WriteLog(kAdvanceIn);
    WriteLog("Advance - URL=http://127.0.0.1/\xC3\xA4");
    EXPECT_EQ(Unstamp(ReadLog()),
              "<t> Advance - IN\r\n<t> Advance - URL=http://127.0.0.1/\xC3\xA4\r\n")
        << on;
    CloseLogFileForTests();
  }
}

// The earlier content is kept. The other program's line ends up between the two "Quit" lines, so
// each write lands at the file's current end.
TEST_F(LogTest, AppendsAfterWhatIsThereAndWhatOthersWrite) {
  // Without a trailing slash too: the folder is what the caller means.
  std::string dirNoSlash = dir_.substr(0, dir_.size() - 1);
  { std::ofstream(dir_ + TodaysName(), std::ios::binary) << "earlier run\r\n"; }
  SaveLogEnabled = 1;
  OpenLogFile(dirNoSlash);
  WriteLog("Quit");
  // Another program writes at the end with its own descriptor.
  int other = ::open((dir_ + TodaysName()).c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  ::lseek(other, 0, SEEK_END);
  ASSERT_EQ(::write(other, "other\r\n", 7), 7);
  ::close(other);
  WriteLog("Quit");
  EXPECT_EQ(Unstamp(ReadLog()), "earlier run\r\n<t> Quit\r\nother\r\n<t> Quit\r\n");
}

TEST_F(LogTest, ConcurrentLinesNeverMix) {
  SaveLogEnabled = 1;
  OpenLogFile(dir_);
  // A no-op sink replaces the fixture's, whose vector would otherwise be filled from eight threads
  // at once.
  SetStatusSink([](std::string_view) {});
  const int kThreads = 8, kLines = 200;
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) WriteLog("T" + std::to_string(t) + " " + payload);
    });
  for (auto& th : threads) th.join();
  std::string want;
  for (int t = 0; t < kThreads; ++t) {
    std::string line = "<t> T" + std::to_string(t) + " " + payload + "\r\n";
    for (int i = 0; i < kLines; ++i) want += line;
  }
  // Lines of different threads may come in any order; each must be whole.
  std::vector<std::string> got = SplitKeepingBreaks(Unstamp(ReadLog()));
  std::vector<std::string> expected = SplitKeepingBreaks(want);
  // Sorting the lines makes order irrelevant. want is already sorted, because the thread digits 0
  // to 7 sort in the order it was built.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

// Opening a missing folder throws runtime_error, and WriteLog still feeds the status sink
// afterwards. A sink that throws is absorbed by WriteLog. status_ holds only the first text
// because the throwing sink replaced the collecting one.
TEST_F(LogTest, FailuresNeverReachTheCaller) {
  SaveLogEnabled = 1;
  EXPECT_THROW(OpenLogFile(dir_ + "missing/"), std::runtime_error);
  WriteLog("still shown");
  SetStatusSink([](std::string_view) { throw std::runtime_error("status display gone"); });
  WriteLog("sink throws");  // must not escape
  EXPECT_EQ(status_, std::vector<std::string>{"still shown"});
}

TEST_F(LogTest, OpenErrorNamesTheFile) {
  try {
    OpenLogFile(dir_ + "missing/");
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    // The message must contain the full path, meaning the folder plus the day's file name.
    EXPECT_NE(std::string(e.what()).find(dir_ + "missing/" + TodaysName()), std::string::npos)
        << e.what();
  }
}

// CRLF becomes LF, while tab and LF are kept. ESC, BEL, a lone CR, DEL and the two-byte C1 CSI
// each become a single '?'. Multibyte UTF-8, including the non-breaking space, stays as it is.
TEST(TerminalSafeText, DefusesControlsKeepsText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain \xC3\xA4 \xE2\x86\x92", "plain \xC3\xA4 \xE2\x86\x92"},
      {"a\r\nb\tc\nd", "a\nb\tc\nd"},
      {"\x1B]0;title\x07", "?]0;title?"},
      {"x\x1B[2Jy", "x?[2Jy"},
      {"csi\xC2\x9B"
       "31m",
       "csi?31m"},
      {"lone\rcr", "lone?cr"},
      {"del\x7F", "del?"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafeText(c.in), c.want);
}

}  // namespace
}  // namespace tolvanek
