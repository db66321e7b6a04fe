// The visible window, on a virtual X display: placed and sized from
// [Position], centred when no place is stored, and its bounds saved at close.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tolvanek_run.h"

extern char** environ;

namespace tolvanek::e2e {
namespace {

bool OnPath(const std::string& program) {
  return ::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// An Xvfb server of a given screen size on a free display number, stopped at
// the end of the test.
class VirtualDisplay {
 public:
  VirtualDisplay(int width, int height) {
    for (int n = 91; n < 120 && pid_ < 0; ++n) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (::access(socket.c_str(), F_OK) == 0) continue;
      std::string display = ":" + std::to_string(n);
      std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      const char* argv[] = {"Xvfb",         display.c_str(), "-screen", "0",
                            screen.c_str(), "-nolisten",     "tcp",     nullptr};
      pid_t pid = -1;
      if (::posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
          0)
        return;
      for (int waited = 0; waited < 10000; waited += 50) {
        if (::access(socket.c_str(), F_OK) == 0) {
          pid_ = pid;
          name_ = display;
          return;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;  // display taken meanwhile
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A run that opens its window on the display.
RunOptions InWindowOn(const VirtualDisplay& display) {
  RunOptions o;
  o.Headless = false;
  o.Env = {"DISPLAY=" + display.Name()};
  return o;
}

std::string IniValue(const std::string& ini, const std::string& key) {
  size_t at = ini.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  size_t end = ini.find_first_of("\r\n", at);
  return ini.substr(at, end - at);
}

// Width and height from a PNG's header, or 0x0 when it is none.
std::string PngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return "0x0";
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

struct WindowCase {
  const char* name;
  const char* position;  // the [Position] section's lines
  const char* expected;  // what the page sees of its window at the first step
  const char* savedTop;
  const char* savedLeft;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, WindowFollowsThePositionSettingsAndSavesItsBounds) {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display(1280, 1024);
  ASSERT_TRUE(display.Running()) << "no virtual display could be started";
  const WindowCase& c = GetParam();

  FixtureFolder f;
  f.Write("config.ini", std::string("[Browser]\r\nTimeout=20000\r\nSaveLog=1\r\nQuit=1\r\n"
                                    "[Position]\r\n") +
                            c.position);
  f.Write("cmd.txt",
          "external.SetGlobalVar('tok_window', outerWidth + 'x' + outerHeight + '@' + screenX + "
          "',' + screenY + ' ' + document.title)\n"
          "external.SetGlobalVar('tok_client', innerWidth + 'x' + innerHeight)\n"
          "external.SaveToPNG('client')\n");
  RunOptions o = InWindowOn(display);
  RunResult r = RunTolvanek(f, o);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_TRUE(r.LeftoverBrowsers.empty());

  std::string tokens = f.Read("token.txt");
  EXPECT_NE(tokens.find(std::string("tok_window=") + c.expected), std::string::npos) << tokens;
  EXPECT_NE(tokens.find(" Tolvanek\r\n"), std::string::npos) << tokens;
  // The picture is the client area, pixel for pixel.
  size_t at = tokens.find("tok_client=");
  ASSERT_NE(at, std::string::npos) << tokens;
  std::string client = tokens.substr(at + 11, tokens.find_first_of("\r\n", at) - at - 11);
  EXPECT_EQ(PngSize(f.Read("out/client.png")), client);

  std::string ini = f.Read("config.ini");
  EXPECT_EQ(IniValue(ini, "Top"), c.savedTop) << ini;
  EXPECT_EQ(IniValue(ini, "Left"), c.savedLeft) << ini;
  EXPECT_EQ(IniValue(ini, "Width"), "700") << ini;
  EXPECT_EQ(IniValue(ini, "Height"), "500") << ini;
}

// Closing the browser's window (here the page closes it) is closing Tolvanek:
// tokens saved, exit 0, the rest of the script not played, nothing left over.
TEST(Window, ClosingTheBrowserWindowEndsTheRunNormally) {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display(1280, 1024);
  ASSERT_TRUE(display.Running()) << "no virtual display could be started";
  FixtureFolder f;
  f.Write("config.ini", "[Browser]\r\nTimeout=20000\r\nSaveLog=1\r\nQuit=1\r\n");
  f.Write("cmd.txt",
          "external.SetGlobalVar('tok_before', 'kept')\n"
          "window.close()\n"
          "sleep 30000\n"
          "external.SetGlobalVar('tok_after', 'never')\n");
  RunOptions o = InWindowOn(display);
  o.TimeoutMs = 25000;
  RunResult r = RunTolvanek(f, o);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_TRUE(r.LeftoverBrowsers.empty());
  std::string tokens = f.Read("token.txt");
  EXPECT_NE(tokens.find("tok_before=kept"), std::string::npos) << tokens;
  EXPECT_EQ(tokens.find("tok_after"), std::string::npos) << tokens;
  EXPECT_EQ(f.Log().find(" - Error "), std::string::npos) << f.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Placement, WindowTest,
    ::testing::Values(WindowCase{"Stored", "Top=40\r\nLeft=70\r\nWidth=700\r\nHeight=500\r\n",
                                 "700x500@70,40 ", "40", "70"},
                      // No stored place: centred on the 1280x1024 screen, and the place is
                      // written back at close. The page learns of the move a moment after
                      // it happens, so only the size is checked from inside.
                      WindowCase{"Centred", "Width=700\r\nHeight=500\r\n", "700x500@", "262",
                                 "290"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvanek::e2e
