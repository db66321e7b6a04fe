/*
 * Tests for loading the [Browser] and [Position] sections of an INI file and for the writes that
 * loading and saving cause. Each test writes exact bytes to config.ini in a fresh folder with Put,
 * builds an IniFile on that path and calls a loader. It then compares the loaded fields, or the
 * file's bytes read back with Get, against a table of cases. The tests also check that a missing
 * UserAgent key is written into the file and that a present one leaves it untouched, which proxy
 * keys give which ProxyConfig, and that SavePosition writes the [Position] keys.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace tolvanek {
namespace {

// Each test gets its own folder, created in SetUp and removed with its contents in TearDown, so
// cases never see another test's config.ini.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/settings_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The file itself is not created here, which lets the "no file" cases start without one.
    path_ = dir_ + "/config.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps "\r\n" and "\n" exactly as given, and each call truncates the previous
  // contents.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // Returns nullopt when the file cannot be opened, so a missing file can be told apart from an
  // empty one.
  std::optional<std::string> Get() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Gives 0 when stat fails. Comparing inodes shows whether the file was replaced by a new one,
  // even when the bytes come out the same.
  ino_t Inode() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(SettingsTest, BrowserSectionValuesAndDefaults) {
  // An expected value of {} means a default-constructed BrowserSettings. Most files include
  // "UserAgent=" so the loader finds that key already present. "0x10" gives 16 and "$20" gives 32.
  // Values such as "10s", "yes", "" or "1.5" fall back to the default. Surrounding quotes are
  // removed but the spaces inside them are kept.
  struct Case {
    const char* name;
    const char* file;
    BrowserSettings want;
  } cases[] = {
      {"empty section", "[Browser]\r\nUserAgent=\r\n", {}},
      {"all keys",
       "[Browser]\r\nTimeout=30000\r\nShowDevTools=2\r\nDefaultSleep=250\r\n"
       "SaveLog=-1\r\nQuit=1\r\nUserAgent=Bot/1.0\r\nLoadEndJS=after.js\r\n",
       {30000, 2, 250, -1, 1, "Bot/1.0", "after.js"}},
      {"hex and dollar",
       "[Browser]\r\nTimeout=0x10\r\nDefaultSleep=$20\r\nUserAgent=\r\n",
       {16, 0, 32, 0, 0, "", ""}},
      {"malformed integers give the default",
       "[Browser]\r\nTimeout=10s\r\nQuit=yes\r\nSaveLog=\r\nDefaultSleep=1.5\r\nUserAgent=\r\n",
       {}},
      {"names ignore case",
       "[BROWSER]\r\ntimeout=7\r\nuseragent=\"  UA  \"\r\nloadendjs=x.js\r\n",
       {7, 0, 0, 0, 0, "  UA  ", "x.js"}},
      {"other sections do not count", "[Position]\r\nTimeout=5\r\n[Browser]\r\nUserAgent=\r\n", {}},
  };
  for (const Case& c : cases) {
    Put(c.file);
    // A new IniFile is built after each Put so it reads the case's own bytes.
    IniFile ini(path_);
    BrowserSettings s = LoadBrowserSettings(ini);
    EXPECT_EQ(s.Timeout, c.want.Timeout) << c.name;
    EXPECT_EQ(s.ShowDevTools, c.want.ShowDevTools) << c.name;
    EXPECT_EQ(s.DefaultSleep, c.want.DefaultSleep) << c.name;
    EXPECT_EQ(s.SaveLog, c.want.SaveLog) << c.name;
    EXPECT_EQ(s.Quit, c.want.Quit) << c.name;
    EXPECT_EQ(s.UserAgent, c.want.UserAgent) << c.name;
    EXPECT_EQ(s.LoadEndJS, c.want.LoadEndJS) << c.name;
  }
}

// When UserAgent is missing, the loader writes an empty key. With no file it creates a CR LF file.
// An LF-only file gets a blank line and a new [Browser] section in LF style. In an existing
// section the key goes after Timeout=5, before the blank line. A commented-out ";UserAgent=x" does
// not count, and the key goes right after the header.
TEST_F(SettingsTest, UserAgentKeyIsAddedOnlyWhenMissing) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, "[Browser]\r\nUserAgent=\r\n"},
      {"empty file", "", "[Browser]\r\nUserAgent=\r\n"},
      {"other section only", "[Position]\nWidth=5\n",
       "[Position]\nWidth=5\n\n[Browser]\nUserAgent=\n"},
      {"section without the key", "[Browser]\r\nTimeout=5\r\n\r\n[Position]\r\nTop=1\r\n",
       "[Browser]\r\nTimeout=5\r\nUserAgent=\r\n\r\n[Position]\r\nTop=1\r\n"},
      {"key commented out", "[Browser]\r\n;UserAgent=x\r\n",
       "[Browser]\r\nUserAgent=\r\n;UserAgent=x\r\n"},
  };
  for (const Case& c : cases) {
    // remove does nothing when the file is absent; it keeps one case's written file from leaking
    // into the next case.
    std::filesystem::remove(path_);
    if (c.before) Put(*c.before);
    IniFile ini(path_);
    BrowserSettings s = LoadBrowserSettings(ini);
    // The added key is empty, so the loaded value is empty in every case.
    EXPECT_EQ(s.UserAgent, "") << c.name;
    EXPECT_EQ(Get(), c.after) << c.name;
  }
}

// The key counts as present whatever its case, with spaces around the name or value, and with any
// value. Then both the bytes and the inode must stay the same.
TEST_F(SettingsTest, PresentUserAgentIsNeverWrittenBack) {
  const char* files[] = {"[Browser]\r\nUserAgent=\r\n", "[browser]\nUSERAGENT =   \n",
                         "[Browser]\nUserAgent=Custom/2\n"};
  for (const char* f : files) {
    // Put truncates the same file rather than creating a new one, so the inode read next is the
    // baseline for this case.
    Put(f);
    ino_t inode = Inode();
    IniFile ini(path_);
    LoadBrowserSettings(ini);
    EXPECT_EQ(Get(), f);
    EXPECT_EQ(Inode(), inode) << "file was replaced: " << f;
  }
}

TEST_F(SettingsTest, UserAgentWriteFailureIsReported) {
  // With a directory at the config path, no UserAgent key can be read and writing one must fail.
  ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);  // a folder where the file belongs
  IniFile ini(path_);
  try {
    LoadBrowserSettings(ini);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The error has to name the path so the user can find the file that could not be written.
    EXPECT_NE(std::string(e.what()).find(path_), std::string::npos) << e.what();
  }
}

// The size defaults to 800x600, and "0x300" gives 768. Designed is set only when both Top and Left
// are present, even if they are empty (they read as 0). A malformed Width or an empty Height falls
// back to the default.
TEST_F(SettingsTest, WindowPlacement) {
  struct Case {
    const char* name;
    const char* file;
    int32_t width, height;
    bool designed;
    int32_t top, left;
  } cases[] = {
      {"no section", "[Browser]\n", 800, 600, false, 0, 0},
      {"size only", "[Position]\nWidth=1024\nHeight=0x300\n", 1024, 768, false, 0, 0},
      {"Top without Left is ignored", "[Position]\nTop=50\n", 800, 600, false, 0, 0},
      {"Left without Top is ignored", "[Position]\nLeft=50\n", 800, 600, false, 0, 0},
      {"both place the window", "[position]\nTOP=-10\nleft=20\n", 800, 600, true, -10, 20},
      {"empty values still count as present", "[Position]\nTop=\nLeft=\n", 800, 600, true, 0, 0},
      {"malformed size gives defaults", "[Position]\nWidth=wide\nHeight=\n", 800, 600, false, 0, 0},
  };
  for (const Case& c : cases) {
    Put(c.file);
    WindowPlacement p = LoadWindowPlacement(IniFile(path_));
    EXPECT_EQ(p.Width, c.width) << c.name;
    EXPECT_EQ(p.Height, c.height) << c.name;
    EXPECT_EQ(p.Designed, c.designed) << c.name;
    EXPECT_EQ(p.Top, c.top) << c.name;
    EXPECT_EQ(p.Left, c.left) << c.name;
  }
}

TEST_F(SettingsTest, ProxyKeysMapToTheBrowsersProxy) {
  using Mode = ProxyConfig::Mode;
  struct Case {
    const char* name;
    const char* keys;
    Mode mode;
    const char* server;
  } cases[] = {
      {"no keys", "", Mode::Direct, ""},
      {"socks5", "ProxyType=3\nProxyScheme=psSOCKS5\nProxyServer=proxyhost\nProxyPort=99\n",
       Mode::FixedServers, "socks5://proxyhost:99"},
      {"socks4", "ProxyType=3\nProxyScheme=psSOCKS4\nProxyServer=h\nProxyPort=1080\n",
       Mode::FixedServers, "socks4://h:1080"},
      {"http", "ProxyType=3\nProxyScheme=psHTTP\nProxyServer=h\nProxyPort=8080\n",
       Mode::FixedServers, "h:8080"},
      {"scheme must match case", "ProxyType=3\nProxyScheme=pssocks5\nProxyServer=h\nProxyPort=1\n",
       Mode::FixedServers, "h:1"},
      {"unknown scheme", "ProxyType=3\nProxyScheme=socks5\nProxyServer=h\nProxyPort=1\n",
       Mode::FixedServers, "h:1"},
      {"hex port", "ProxyType=3\nProxyServer=h\nProxyPort=0x50\n", Mode::FixedServers, "h:80"},
      {"port not a number", "ProxyType=3\nProxyServer=h\nProxyPort=eighty\n", Mode::FixedServers,
       "h:0"},
      {"hex type", "ProxyType=$3\nProxyServer=h\nProxyPort=1\n", Mode::FixedServers, "h:1"},
      // a fixed proxy without a host cannot carry a page: direct instead of ":0"
      {"fixed without server", "ProxyType=3\n", Mode::Direct, ""},
      {"fixed with only a port", "ProxyType=3\nProxyPort=8080\n", Mode::Direct, ""},
      {"fixed socks with empty server",
       "ProxyType=3\nProxyScheme=psSOCKS5\nProxyServer=\"\"\nProxyPort=1080\n", Mode::Direct, ""},
      {"auto detect", "ProxyType=1\nProxyServer=h\n", Mode::AutoDetect, ""},
      {"system", "ProxyType=2\n", Mode::System, ""},
      {"pac script", "ProxyType=4\n", Mode::PacScript, ""},
      {"unknown type", "ProxyType=5\nProxyServer=h\n", Mode::Direct, ""},
      {"negative type", "ProxyType=-1\n", Mode::Direct, ""},
      {"malformed type", "ProxyType=three\n", Mode::Direct, ""},
  };
  for (const Case& c : cases) {
    // The header is added here so a case with no keys is still a valid [Browser] section.
    Put(std::string("[Browser]\n") + c.keys);
    ProxyConfig cfg = ToProxyConfig(LoadProxySettings(IniFile(path_)));
    EXPECT_EQ(cfg.ProxyMode, c.mode) << c.name;
    EXPECT_EQ(cfg.Server, c.server) << c.name;
  }
}

TEST_F(SettingsTest, ProxySettingsAndCredentials) {
  // The server loses its surrounding spaces, the username loses its quotes, and the password keeps
  // the "=" after the first one. "pssocks4" does not match case, so the scheme is psHTTP. "0x50"
  // gives port 80.
  Put("[Browser]\nProxyType=3\nProxyScheme=pssocks4\nProxyServer= proxy.local \nProxyPort=0x50\n"
      "ProxyUsername=\"me\"\nProxyPassword=p@ss=word\n");
  ProxySettings p = LoadProxySettings(IniFile(path_));
  EXPECT_EQ(p.ProxyType, 3);
  EXPECT_EQ(p.ProxyScheme, psHTTP);
  EXPECT_EQ(p.ProxyServer, "proxy.local");
  EXPECT_EQ(p.ProxyPort, 80);
  EXPECT_EQ(p.ProxyUsername, "me");
  EXPECT_EQ(p.ProxyPassword, "p@ss=word");
  ProxyConfig cfg = ToProxyConfig(p);
  EXPECT_EQ(cfg.Server, "proxy.local:80");
  EXPECT_EQ(cfg.Username, "me");
  EXPECT_EQ(cfg.Password, "p@ss=word");

  // Credentials only go to a fixed proxy; other modes never answer with them.
  for (int32_t type : {0, 1, 2, 4, 9}) {
    p.ProxyType = type;
    ProxyConfig other = ToProxyConfig(p);
    // Type 9 is outside the known types and is checked alongside them.
    EXPECT_EQ(other.Username, "") << type;
    EXPECT_EQ(other.Password, "") << type;
  }
}

TEST_F(SettingsTest, FixedProxyWithoutServerFallsBackToDirectAndSaysWhy) {
  Put("[Browser]\nProxyType=3\nProxyPort=8080\nProxyUsername=me\nProxyPassword=pw\n");
  ProxySettings p = LoadProxySettings(IniFile(path_));
  ProxyConfig cfg = ToProxyConfig(p);
  EXPECT_EQ(cfg.ProxyMode, ProxyConfig::Mode::Direct);
  EXPECT_EQ(cfg.Server, "");
  EXPECT_EQ(cfg.Username, "");  // no proxy, so nobody to answer
  EXPECT_EQ(cfg.Password, "");
  // A fallback reason is given for type 3 with an empty server, and the test requires this exact
  // message.
  EXPECT_EQ(ProxyFallbackReason(p), "ProxyType 3 needs a ProxyServer; connecting directly");

  // Every other combination is used as given and has nothing to report.
  for (int32_t type : {0, 1, 2, 4, 9}) {
    p.ProxyType = type;
    EXPECT_EQ(ProxyFallbackReason(p), "") << type;
  }
  p.ProxyType = 3;
  // Once a server is set, the same type 3 settings report nothing and map to a fixed proxy.
  p.ProxyServer = "h";
  EXPECT_EQ(ProxyFallbackReason(p), "");
  EXPECT_EQ(ToProxyConfig(p).ProxyMode, ProxyConfig::Mode::FixedServers);
}

TEST_F(SettingsTest, SavePositionWritesFourKeysInOrderAndReadsBack) {
  Put("[Browser]\r\nUserAgent=\r\n");
  IniFile ini(path_);
  // The first two WindowBounds values are left then top: {-5, 40, ...} is saved as Left=-5 and
  // Top=40. The keys are always written in the order Top, Left, Width, Height.
  SavePosition(ini, WindowBounds{-5, 40, 1280, 720});
  // The new section follows a blank line and uses the file's CR LF endings.
  EXPECT_EQ(Get(),
            "[Browser]\r\nUserAgent=\r\n\r\n[Position]\r\nTop=40\r\nLeft=-5\r\n"
            "Width=1280\r\nHeight=720\r\n");
  WindowPlacement p = LoadWindowPlacement(IniFile(path_));
  EXPECT_TRUE(p.Designed);
  EXPECT_EQ(p.Left, -5);
  EXPECT_EQ(p.Top, 40);
  EXPECT_EQ(p.Width, 1280);
  EXPECT_EQ(p.Height, 720);

  // A second close updates the same lines.
  SavePosition(ini, WindowBounds{1, 2, 3, 4});
  // Saving again through the same IniFile replaces the four values in place without adding a
  // second section.
  EXPECT_EQ(Get(),
            "[Browser]\r\nUserAgent=\r\n\r\n[Position]\r\nTop=2\r\nLeft=1\r\n"
            "Width=3\r\nHeight=4\r\n");
}

}  // namespace
}  // namespace tolvanek
