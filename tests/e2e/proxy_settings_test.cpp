// Proxy keys of config.ini that cannot work must not cost the script its pages.
#include <gtest/gtest.h>

#include "test_server.h"
#include "tolvanek_run.h"

namespace tolvanek::e2e {
namespace {

TEST(ProxySettingsTest, FixedProxyWithoutServerConnectsDirectly) {
  FixtureFolder site;
  site.Write("page.html", "<!doctype html><title>Page</title><h1>Hello</h1>");
  SiteServer server(site.Path());
  const std::string url = server.Url("/page.html");

  // Only a port: the address the browser would get is ":8080", no host.
  for (const char* keys : {"ProxyType=3\r\nProxyPort=8080\r\n", "ProxyType=3\r\n"}) {
    SCOPED_TRACE(keys);
    FixtureFolder f;
    f.Write("config.ini", std::string("[Browser]\r\nQuit=1\r\nSaveLog=1\r\n") + keys);
    f.Write("cmd.txt", url + "\nexternal.SaveToPDF('page')\n");
    RunResult r = RunTolvanek(f);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string log = f.Log();
    EXPECT_NE(log.find("Chromium1AddressChange URL=" + url), std::string::npos) << log;
    EXPECT_EQ(log.find("chrome-error"), std::string::npos) << log;
    EXPECT_NE(log.find("SetBrowser1 - Error ProxyType 3 needs a ProxyServer; connecting directly"),
              std::string::npos)
        << log;
    EXPECT_EQ(f.Read("out/page.pdf").substr(0, 5), "%PDF-");
  }
}

// A proxy that turns the login down would otherwise just show its refusal
// as the page; the log says why, once, and never shows the password.
TEST(ProxySettingsTest, RefusedProxyLoginIsLoggedOnceWithoutThePassword) {
  FixtureFolder site;
  site.Write("page.html", "<!doctype html><title>Page</title>");
  test::TestServer proxy(site.Path(), {"--proxy-auth", "user:right-Secret"});
  FixtureFolder f;
  f.Write("config.ini",
          "[Browser]\r\nQuit=1\r\nSaveLog=1\r\nProxyType=3\r\n"
          "ProxyServer=127.0.0.1\r\nProxyPort=" +
              std::to_string(proxy.Port()) +
              "\r\nProxyUsername=user\r\nProxyPassword=wrong-Secret\r\n");
  // Only the proxy can answer for this address.
  std::string page = "http://localhost:" + std::to_string(test::ClosedPort()) + "/page.html";
  f.Write("cmd.txt", page + "\n" + page + "?again\n");
  RunResult r = RunTolvanek(f);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  std::string log = f.Log();
  size_t at = log.find("Chromium1ProxyAuth - Error the proxy ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("refused ProxyUsername user and its ProxyPassword", at), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Chromium1ProxyAuth", at + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
  EXPECT_EQ(r.Stderr.find("Secret"), std::string::npos) << r.Stderr;
}

}  // namespace
}  // namespace tolvanek::e2e
