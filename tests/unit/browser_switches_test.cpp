// The browser's command line: proxy mapping, secrets, window and sandbox.
#include "platform/browser_switches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvanek {
namespace {

using Switches = std::vector<std::string>;

bool Has(const Switches& s, const std::string& value) {
  return std::find(s.begin(), s.end(), value) != s.end();
}
bool HasPrefix(const Switches& s, const std::string& prefix) {
  return std::any_of(s.begin(), s.end(),
                     [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
}

struct ProxyCase {
  const char* name;
  ProxyConfig::Mode mode;
  const char* server;
  Switches expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProxyCase& c, std::ostream* os) {
  *os << c.name;
}

class ProxySwitchCases : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxySwitchCases, MapOntoSwitches) {
  ProxyConfig p;
  p.ProxyMode = GetParam().mode;
  p.Server = GetParam().server;
  p.Username = "user";
  p.Password = "pa55word";
  EXPECT_EQ(ProxySwitches(p), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProxySwitchCases,
    ::testing::Values(
        ProxyCase{"direct", ProxyConfig::Mode::Direct, "", {"--no-proxy-server"}},
        ProxyCase{"auto_detect", ProxyConfig::Mode::AutoDetect, "", {"--proxy-auto-detect"}},
        ProxyCase{"system", ProxyConfig::Mode::System, "", {}},
        ProxyCase{"fixed",
                  ProxyConfig::Mode::FixedServers,
                  "proxy.lan:3128",
                  {"--proxy-server=proxy.lan:3128", "--proxy-bypass-list=<-loopback>"}},
        ProxyCase{"fixed_socks",
                  ProxyConfig::Mode::FixedServers,
                  "socks5://10.0.0.1:1080",
                  {"--proxy-server=socks5://10.0.0.1:1080", "--proxy-bypass-list=<-loopback>"}},
        ProxyCase{"fixed_with_credentials_in_the_address",
                  ProxyConfig::Mode::FixedServers,
                  "http://me:secret@proxy.lan:3128",
                  {"--proxy-server=http://proxy.lan:3128", "--proxy-bypass-list=<-loopback>"}},
        ProxyCase{
            "fixed_without_server", ProxyConfig::Mode::FixedServers, "", {"--no-proxy-server"}},
        // Only a port (or only credentials) names no host: direct, never ":8080".
        ProxyCase{
            "fixed_port_only", ProxyConfig::Mode::FixedServers, ":8080", {"--no-proxy-server"}},
        ProxyCase{
            "fixed_port_zero_only", ProxyConfig::Mode::FixedServers, ":0", {"--no-proxy-server"}},
        ProxyCase{"fixed_socks_port_only",
                  ProxyConfig::Mode::FixedServers,
                  "socks5://:1080",
                  {"--no-proxy-server"}},
        ProxyCase{"fixed_credentials_only",
                  ProxyConfig::Mode::FixedServers,
                  "me:secret@:3128",
                  {"--no-proxy-server"}},
        ProxyCase{"fixed_ipv6",
                  ProxyConfig::Mode::FixedServers,
                  "[::1]:3128",
                  {"--proxy-server=[::1]:3128", "--proxy-bypass-list=<-loopback>"}},
        ProxyCase{"pac_without_address", ProxyConfig::Mode::PacScript, "", {"--no-proxy-server"}}),
    [](const auto& info) { return std::string(info.param.name); });

BrowserOptions SomeOptions() {
  BrowserOptions o;
  o.UserDataDir = "/x/cef/User Data";
  o.CacheDir = "/x/cef/cache";
  o.Bounds = {10, 20, 1024, 700};
  o.Proxy.ProxyMode = ProxyConfig::Mode::FixedServers;
  o.Proxy.Server = "proxy.lan:3128";
  o.Proxy.Username = "proxyuser99";
  o.Proxy.Password = "pa55word";
  return o;
}

TEST(BrowserSwitches, NeverCarryTheProxyPassword) {
  for (bool headless : {true, false}) {
    BrowserOptions o = SomeOptions();
    o.Headless = headless;
    for (const auto& s : BrowserSwitches(o, "data:,")) {
      EXPECT_EQ(s.find("pa55word"), std::string::npos) << s;
      EXPECT_EQ(s.find("proxyuser99"), std::string::npos) << s;
    }
  }
}

TEST(BrowserSwitches, HeadlessAndWindowedStartThePageDifferently) {
  BrowserOptions o = SomeOptions();
  o.Headless = true;
  Switches headless = BrowserSwitches(o, "data:start");
  EXPECT_TRUE(Has(headless, "--headless"));
  EXPECT_EQ(headless.back(), "data:start");
  EXPECT_TRUE(Has(headless, "--window-size=1024,700"));
  EXPECT_FALSE(HasPrefix(headless, "--app="));

  o.Headless = false;
  o.Positioned = true;
  Switches window = BrowserSwitches(o, "data:start");
  EXPECT_FALSE(Has(window, "--headless"));
  EXPECT_EQ(window.back(), "--app=data:start");
  EXPECT_TRUE(Has(window, "--window-position=10,20"));
  EXPECT_TRUE(Has(window, "--window-size=1024,700"));

  o.Positioned = false;  // the window is not placed at 10,20 then
  EXPECT_FALSE(HasPrefix(BrowserSwitches(o, "data:start"), "--window-position="));
}

TEST(BrowserSwitches, FoldersPipeAndSandbox) {
  BrowserOptions o = SomeOptions();
  Switches s = BrowserSwitches(o, "data:,");
  EXPECT_TRUE(Has(s, "--user-data-dir=/x/cef/User Data"));
  EXPECT_TRUE(Has(s, "--disk-cache-dir=/x/cef/cache"));
  EXPECT_TRUE(Has(s, "--remote-debugging-pipe"));
  EXPECT_FALSE(HasPrefix(s, "--remote-debugging-port"));
  EXPECT_FALSE(Has(s, "--no-sandbox"));
  o.NoSandbox = true;
  EXPECT_TRUE(Has(BrowserSwitches(o, "data:,"), "--no-sandbox"));
  // Exactly one of each list switch: Chromium only reads the last one.
  EXPECT_EQ(
      std::count_if(s.begin(), s.end(),
                    [](const std::string& v) { return v.rfind("--disable-features=", 0) == 0; }),
      1);
}

TEST(StartPageUrl, IsATitledDataDocumentWithTheTitleEscaped) {
  EXPECT_EQ(
      StartPageUrl("Tolvanek"),
      "data:text/html;charset=utf-8,%3C%21doctype%20html%3E%3Ctitle%3ETolvanek%3C%2Ftitle%3E");
  std::string odd = StartPageUrl("a</title><script>x</script> #%");
  EXPECT_EQ(odd.find("<"), std::string::npos);
  EXPECT_EQ(odd.find("#"), std::string::npos) << "a # would end the data";
  EXPECT_NE(odd.find("%26lt%3B%2Ftitle%26gt%3B"), std::string::npos) << odd;
}

TEST(ResolveBrowserBinary, FindsProgramsAndRefusesWhatIsNotOne) {
  EXPECT_EQ(ResolveBrowserBinary(""), "");
  EXPECT_EQ(ResolveBrowserBinary("/nonexistent/chromium"), "");
  EXPECT_EQ(ResolveBrowserBinary("/etc"), "") << "a folder is no program";
  std::string plain = ::testing::TempDir() + "/tolvanek-not-a-program.txt";
  FILE* f = fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  chmod(plain.c_str(), 0644);
  EXPECT_EQ(ResolveBrowserBinary(plain), "") << "not executable";
  remove(plain.c_str());
  EXPECT_EQ(ResolveBrowserBinary("sh").rfind("/", 0), 0u) << "searched on PATH";
  EXPECT_EQ(ResolveBrowserBinary("/bin/sh"), "/bin/sh");
}

}  // namespace
}  // namespace tolvanek
