// `tolvanek --check` through the real program: what it reports for folders
// an unattended run would stumble over, and that it leaves the folder and
// the machine as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "captured_run.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

namespace fs = std::filesystem;

// One row of the parameter table: files to write into the fixture folder as relative path and
// content, empty folders to create, the exit code the check must end with, and texts that must or
// must not appear in its standard output.
struct CheckCase {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Files;
  std::vector<std::string> Folders;
  int ExitCode;
  std::vector<std::string> Expected;   // substrings of the report
  std::vector<std::string> Forbidden;  // texts the report must not contain
};

// Googletest calls this to print a failing case, so the case shows up by its name instead of as
// raw struct bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.Name;
}

// Every file under the folder with its content, and every folder.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Keys are paths relative to root, and folders get a trailing "/" with empty content. An added
  // empty folder, a removed one, or a file turned into a folder therefore all change the map.
  std::map<std::string, std::string> all;
  // The map sorts its keys, so the order in which the iterator walks the tree does not affect the
  // comparison.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      all[rel + "/"] = "";
    } else {
      // Read in binary mode so that CR LF line endings, such as those in the config files, are
      // compared byte for byte.
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all[rel] = ss.str();
    }
  }
  return all;
}

// A browser stand-in that leaves a mark when anything starts it.
constexpr const char* kMarkingBrowser =
    "#!/bin/sh\ntouch \"$(dirname \"$0\")/../BROWSER-STARTED\"\nsleep 5\n";

// Lines end in CR LF. LoadEndJS names end.js, which the good case provides as include/end.js.
const std::string kGoodConfig =
    "[Browser]\r\nTimeout=5000\r\nQuit=1\r\nSaveLog=1\r\nUserAgent=tester\r\n"
    "LoadEndJS=end.js\r\n";

// Runs once for each CheckCase given to the INSTANTIATE_TEST_SUITE_P below.
class CheckTest : public ::testing::TestWithParam<CheckCase> {};

// Builds the folder, takes a snapshot, runs the check, then requires the expected report, the same
// snapshot and no leftover process.
TEST_P(CheckTest, ReportsProblemsAndTouchesNothing) {
  const CheckCase& c = GetParam();
  FixtureFolder f;
  // Every case gets a browser script that touches BROWSER-STARTED one level above its own cef
  // folder, which is the fixture root. If the check started a browser, the snapshot at 115 would
  // then differ. The sleep keeps such a process alive long enough for 116 to see it.
  f.Write("cef/chromium", kMarkingBrowser);
  // Makes the script executable, since a script without the execute bit could not be started and
  // would leave no mark.
  fs::permissions(f / "cef/chromium", fs::perms::owner_all);
  for (const auto& [name, content] : c.Files) f.Write(name, content);
  for (const auto& folder : c.Folders) fs::create_directories(f / folder);
  // Taken after all setup, so any later difference can only come from the check itself.
  auto before = Snapshot(f.Path());

  CaptureOptions o;
  o.Args = {"--check", f.Path()};
  // Far below the 60 s default. The ASSERT that follows stops the test before a timed-out run's
  // partial output is judged.
  o.TimeoutMs = 20000;
  CapturedRun r = RunCaptured(o);

  ASSERT_FALSE(r.TimedOut);
  // On a wrong exit code, both streams are shown so the report and any diagnostics can be read.
  EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Stdout << r.Stderr;
  // Only standard output is searched, so the report lines must be written there.
  for (const auto& text : c.Expected)
    EXPECT_NE(r.Stdout.find(text), std::string::npos) << "missing: " << text << "\n" << r.Stdout;
  for (const auto& text : c.Forbidden)
    EXPECT_EQ(r.Stdout.find(text), std::string::npos) << "present: " << text << "\n" << r.Stdout;
  EXPECT_EQ(Snapshot(f.Path()), before) << "the check changed the folder";
  // Any process whose command line still names the fixture folder, such as a started browser,
  // fails the test.
  EXPECT_TRUE(ProcessesMentioning(f.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CheckTest,
    ::testing::Values(
        CheckCase{"GoodFolder",
                  {{"config.ini", kGoodConfig},
                   {"token.txt", "tok_user=alice\r\n"},
                   {"include/lib.js", "window.lib = '<#tok_user>';\n"},
                   {"include/end.js", "document.title += '!';\n"},
                   {"cmd.txt",
                    "# start\nhttp://127.0.0.1:9/start?u=<#tok_user>\nsleep 250\n"
                    "include \"lib.js\"\nawait lib.length\n"}},
                  {},
                  0,
                  {"Timeout       5000 ms", "LoadEndJS     end.js",
                   "2  url      http://127.0.0.1:9/start?u=<#tok_user>  => "
                   "http://127.0.0.1:9/start?u=alice",
                   "3  sleep    250 ms", "4  include  lib.js", "5  script   await lib.length",
                   "4 steps, 0 warnings, 0 errors"},
                  {"warning:", "error:"}},
        CheckCase{
            "MissingCmdFile",
            {{"config.ini", kGoodConfig}, {"include/end.js", ""}},
            {},
            1,
            {"error: cmd.txt: cannot be read", "Steps: none", "0 steps, 0 warnings, 1 errors"},
            {}},
        CheckCase{"SleepsThatDoNotWait",
                  {{"cmd.txt", "sleep 0\nsleep abc\nsleep\nsleep 0x10\n"}},
                  {},
                  1,
                  {"warning: line 1: sleep 0 does not wait at all",
                   "warning: line 2: sleep argument \"abc\" is not a whole number",
                   "warning: line 3: sleep without a duration", "4 steps, 3 warnings"},
                  {"line 4:"}},
        CheckCase{"IncludeProblems",
                  {{"cmd.txt", "include nothere.js\ninclude 'sub'\ninclude ''\n"}},
                  {"include/sub"},
                  1,
                  {"warning: line 1: include file include/nothere.js does not exist",
                   "warning: line 2: include file include/sub is a folder",
                   "warning: line 3: include without a file name"},
                  {}},
        CheckCase{"TagsNamingNoToken",
                  {{"token.txt", "tok_known=1\r\n"},
                   {"config.ini", "[Browser]\r\nLoadEndJS=end.js\r\n"},
                   {"include/end.js", "x = '<#tok_in_include>';"},
                   {"cmd.txt", "x = '<#tok_known>'\ny = '<#tok_nobody>'\n"}},
                  {},
                  1,
                  {"tag <#tok_nobody> names no token",
                   "line 2:", "include/end.js: tag <#tok_in_include> names no token"},
                  {"<#tok_known> names"}},
        CheckCase{"MalformedAddresses",
                  {{"cmd.txt",
                    "http://exa mple.test/\nhttps:///path\nhttp://host.test:99999/\n"
                    "ftp://files.test/\n"}},
                  {},
                  1,
                  {"warning: line 1: URL", "contains a blank",
                   "warning: line 2: URL \"https:///path\" is not well-formed: no host",
                   "warning: line 3: URL", "bad port", "warning: line 4:", "runs as JavaScript"},
                  {}},
        CheckCase{
            "SettingsOutOfRange",
            {{"config.ini",
              "[Browser]\r\nTimeout=-5\r\nDefaultSleep=-1\r\nQuit=7\r\nProxyType=9\r\n"
              "UserAgent=\r\n[Position]\r\nWidth=wide\r\n"},
             {"cmd.txt", "sleep 10\n"}},
            {},
            1,
            {"Timeout -5 is negative", "DefaultSleep -1 is negative", "Quit 7 is neither 0 nor 1",
             "ProxyType 9 is not one of 0-4", "Width \"wide\" is not a whole number"},
            {}},
        CheckCase{"ProxyPasswordIsNeverShown",
                  {{"config.ini",
                    "[Browser]\r\nProxyType=3\r\nProxyServer=127.0.0.1\r\nProxyPort=3128\r\n"
                    "ProxyUsername=bob\r\nProxyPassword=s3cret-pw\r\nUserAgent=\r\n"},
                   {"cmd.txt", "sleep 10\n"}},
                  {},
                  0,
                  {"user bob", "password (set)"},
                  {"s3cret-pw"}},
        CheckCase{
            "FixedProxyWithoutServer",
            {{"config.ini", "[Browser]\r\nProxyType=3\r\nUserAgent=\r\n"},
             {"cmd.txt", "sleep 10\n"}},
            {},
            1,
            {"ProxyType 3 (fixed proxy) without a ProxyServer", "without a ProxyPort of 1-65535"},
            {}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tolvanek::e2e
