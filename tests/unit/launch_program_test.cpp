#include "actions/launch_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "temp_folder.h"

namespace tolvanek {
namespace {

namespace fs = std::filesystem;

using test::ReadAll;

void WriteFile(const fs::path& p, const std::string& text, bool executable) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, executable
                         ? fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read
                         : fs::perms::owner_read | fs::perms::owner_write);
}

// The started programs run detached, so the test waits for what they leave.
std::optional<std::string> WaitForFile(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p)) return ReadAll(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Children of this process that nobody reaped.
std::vector<int> ZombieChildren() {
  std::vector<int> zombies;
  DIR* proc = opendir("/proc");
  if (!proc) return zombies;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = ReadAll(fs::path("/proc") / e->d_name / "stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(paren + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') zombies.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return zombies;
}

// A temporary tree: exe/ stands for the executable's folder, bin/ is the only
// program folder on PATH besides the system's, work/ is the current folder.
// Recorder scripts write their arguments, working folder, session and
// standard streams to record-<name> in the tree's root.
class LaunchProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exeDir_ = (root_ / "exe").string() + "/";
    fs::create_directories(root_ / "exe");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "work");
    oldCwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }

  void TearDown() override {
    EXPECT_EQ(ZombieChildren(), std::vector<int>{});
    setenv("PATH", oldPath_.c_str(), 1);
    fs::current_path(oldCwd_);
  }

  fs::path Record(const std::string& name) { return root_ / ("record-" + name); }

  // The script waits for a "go" file when asked, so a test can prove that
  // launching does not wait for the program.
  void MakeRecorder(const fs::path& at, bool waitForGo = false) {
    std::string name = at.filename().string();
    std::string wait = waitForGo ? "i=0; while [ ! -e '" + (root_ / "go").string() +
                                       "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
                                 : "";
    WriteFile(at,
              "#!/bin/sh\n" + wait +
                  "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                  "{\n"
                  "  printf 'cwd=%s\\n' \"$(pwd)\"\n"
                  "  printf 'argc=%s\\n' \"$#\"\n"
                  "  for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\"; done\n"
                  "  printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
                  "  printf 'stdout=%s\\nstderr=%s\\n' \"$out\" \"$err\"\n"
                  "  printf 'sid=%s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                  "} > '" +
                  Record(name).string() + ".part' && mv '" + Record(name).string() + ".part' '" +
                  Record(name).string() + "'\n",
              true);
  }

  static std::string Expected(const std::string& cwd, const std::vector<std::string>& args) {
    std::string s = "cwd=" + cwd + "\nargc=" + std::to_string(args.size()) + "\n";
    for (auto& a : args) s += "arg=[" + a + "]\n";
    s += "stdin=/dev/null\nstdout=/dev/null\nstderr=/dev/null\n";
    return s;
  }

  // The record without its session line, which the caller checks apart.
  static std::string WithoutSid(const std::string& record, std::string* sid = nullptr) {
    size_t at = record.find("sid=");
    if (at == std::string::npos) return record;
    if (sid) *sid = record.substr(at + 4, record.find('\n', at) - at - 4);
    return record.substr(0, at);
  }

  test::TempFolder temp_{"launch"};
  const fs::path root_ = temp_.Path();
  std::string exeDir_;
  fs::path oldCwd_;
  std::string oldPath_;
};

TEST_F(LaunchProgramTest, ArgumentsArriveVerbatimAndNothingElseRuns) {
  MakeRecorder(root_ / "exe" / "tool");
  // A shell would expand the glob against these and act on the separators.
  WriteFile(root_ / "work" / "a.txt", "", false);
  WriteFile(root_ / "exe" / "b.txt", "", false);
  const std::string arg =
      R"(-x "two words" 'it''s' "say \"hi\"" $(touch pwned) `touch pwned2` ; touch pwned3 )"
      R"(| touch pwned4 && touch pwned5 > redirected *.txt * $HOME ~ "a\\b" 'c\d')";

  ASSERT_TRUE(LaunchProgram("tool", arg, exeDir_));
  auto record = WaitForFile(Record("tool"));
  ASSERT_TRUE(record);
  std::string sid;
  EXPECT_EQ(
      WithoutSid(*record, &sid),
      Expected((root_ / "exe").string(),
               {"-x",      "two words", "its",    "say \"hi\"", "$(touch",    "pwned)", "`touch",
                "pwned2`", ";",         "touch",  "pwned3",     "|",          "touch",  "pwned4",
                "&&",      "touch",     "pwned5", ">",          "redirected", "*.txt",  "*",
                "$HOME",   "~",         "a\\b",   "c\\d"}));
  // Its own session: closing our terminal or group does not reach it.
  EXPECT_NE(sid, std::to_string(getsid(0)));

  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("pwned"), std::string::npos) << entry.path();
    EXPECT_NE(name, "redirected") << entry.path();
  }
}

TEST_F(LaunchProgramTest, ResolvesBesideExecutableThenPath) {
  MakeRecorder(root_ / "exe" / "both");
  MakeRecorder(root_ / "bin" / "both");
  MakeRecorder(root_ / "bin" / "onpath");
  fs::create_directories(root_ / "exe" / "dironly");
  MakeRecorder(root_ / "bin" / "dironly");
  fs::create_directories(root_ / "work" / "sub");
  MakeRecorder(root_ / "work" / "sub" / "rel");

  struct Case {
    std::string exename;
    std::string record;
    fs::path cwd;
  } cases[] = {
      // beside the executable wins over PATH
      {"both", "both", root_ / "exe"},
      // not beside the executable: PATH, run in the folder it was found in
      {"onpath", "onpath", root_ / "bin"},
      // a folder of that name beside the executable does not count as the program
      {"dironly", "dironly", root_ / "bin"},
      // a folder part is used as given, relative to the current folder
      {"sub/rel", "rel", root_ / "work" / "sub"},
      // a folder part that leads nowhere falls back to PATH for the name
      {(root_ / "missing" / "onpath").string(), "onpath", root_ / "bin"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.exename);
    fs::remove(Record(c.record));
    ASSERT_TRUE(LaunchProgram(c.exename, "1", exeDir_));
    auto record = WaitForFile(Record(c.record));
    ASSERT_TRUE(record);
    EXPECT_EQ(WithoutSid(*record), Expected(c.cwd.string(), {"1"}));
  }
}

TEST_F(LaunchProgramTest, RefusesWhatItCannotStart) {
  MakeRecorder(root_ / "exe" / "a|b");
  MakeRecorder(root_ / "exe" / "q\"x");
  MakeRecorder(root_ / "exe" / "tool");
  WriteFile(root_ / "exe" / "garbage", "\x01\x02 not a program", true);
  WriteFile(root_ / "exe" / "noexec.sh", "#!/bin/sh\ntouch '" + (root_ / "ran").string() + "'\n",
            false);

  struct Case {
    std::string exename;
    std::string arg;
  } cases[] = {
      {"missing-program", ""},
      {(root_ / "nowhere" / "missing-program").string(), ""},
      {"a|b", ""},  // exists, but the name is not allowed
      {"q\"x", ""},
      {"tool\n", ""},
      {"garbage", ""},    // executable bit, but no format the system runs
      {"noexec.sh", ""},  // a document; without xdg-open nobody opens it
      {"tool", std::string("a\0b", 3)},
      // an unterminated quote: no guessing at the argument the page meant
      {"tool", "it's"},
      {"tool", "'\"unterminated"},
      {"tool", "-x \"two words"},
  };
  // Only our own folder on PATH, so that no opener of the system is found.
  setenv("PATH", (root_ / "bin").c_str(), 1);
  for (auto& c : cases) {
    SCOPED_TRACE(c.exename);
    EXPECT_FALSE(LaunchProgram(c.exename, c.arg, exeDir_));
  }
  std::string why;
  EXPECT_FALSE(LaunchProgram("tool", "it's", exeDir_, &why));
  EXPECT_EQ(why, "unterminated ' quote in the arguments");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(Record("a|b")));
  EXPECT_FALSE(fs::exists(Record("q\"x")));
  EXPECT_FALSE(fs::exists(Record("tool")));
  EXPECT_FALSE(fs::exists(root_ / "ran"));
}

TEST_F(LaunchProgramTest, DocumentsAndFoldersGoToXdgOpen) {
  MakeRecorder(root_ / "bin" / "xdg-open");
  WriteFile(root_ / "exe" / "report.pdf", "%PDF", false);
  fs::create_directories(root_ / "work" / "docs");
  WriteFile(root_ / "work" / "docs" / "-n.txt", "", false);

  struct Case {
    std::string exename;
    std::string opened;
    fs::path cwd;
  } cases[] = {
      {"report.pdf", (root_ / "exe" / "report.pdf").string(), root_ / "exe"},
      // an empty name is the executable's folder itself
      {"", exeDir_, root_ / "exe"},
      // relative names are made absolute, which also keeps a leading '-' from
      // being read as an option
      {"docs/-n.txt", (root_ / "work" / "docs" / "-n.txt").string(), root_ / "work" / "docs"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.exename);
    fs::remove(Record("xdg-open"));
    ASSERT_TRUE(LaunchProgram(c.exename, "ignored args", exeDir_));
    auto record = WaitForFile(Record("xdg-open"));
    ASSERT_TRUE(record);
    EXPECT_EQ(WithoutSid(*record), Expected(c.cwd.string(), {c.opened}));
  }
  // Arguments never reach a document, but a malformed text still starts nothing.
  fs::remove(Record("xdg-open"));
  EXPECT_FALSE(LaunchProgram("report.pdf", "it's", exeDir_));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(Record("xdg-open")));
}

TEST_F(LaunchProgramTest, ReturnsAtOnceAndLeavesNoDescriptorBehind) {
  MakeRecorder(root_ / "exe" / "slow", /*waitForGo=*/true);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // deliberately not close-on-exec

  ASSERT_TRUE(LaunchProgram("slow", "x", exeDir_));
  // The program is still waiting for us: launching did not wait for it.
  EXPECT_FALSE(fs::exists(Record("slow")));

  // With our write end closed, only a leaked copy in the program could keep
  // the pipe open.
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0) << "the started program holds our pipe";
  close(fds[0]);

  WriteFile(root_ / "go", "", false);
  EXPECT_TRUE(WaitForFile(Record("slow")));
}

TEST_F(LaunchProgramTest, ProgramOutlivesTheProcessThatStartedIt) {
  MakeRecorder(root_ / "exe" / "survivor", /*waitForGo=*/true);
  pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) _exit(LaunchProgram("survivor", "", exeDir_) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  WriteFile(root_ / "go", "", false);
  EXPECT_TRUE(WaitForFile(Record("survivor")));
}

TEST_F(LaunchProgramTest, StarterWithoutStandardStreamsStillReportsCorrectly) {
  MakeRecorder(root_ / "exe" / "tool");
  WriteFile(root_ / "exe" / "garbage", "\x01\x02 not a program", true);
  // With 0-2 closed the error pipe lands there; it must survive the
  // redirection to /dev/null, or failures would look like success.
  pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    close(0);
    close(1);
    close(2);
    bool good = LaunchProgram("tool", "a", exeDir_);
    bool bad = LaunchProgram("garbage", "", exeDir_);
    _exit(good && !bad ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto record = WaitForFile(Record("tool"));
  ASSERT_TRUE(record);
  EXPECT_EQ(WithoutSid(*record), Expected((root_ / "exe").string(), {"a"}));
}

}  // namespace
}  // namespace tolvanek
