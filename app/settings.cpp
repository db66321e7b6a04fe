/*
 * Reads config.ini for the window and the browser, and writes back only what it must.
 * LoadBrowserSettings and LoadWindowPlacement read sections Browser and Position, and
 * LoadProxySettings reads the proxy keys on their own. ToProxyConfig turns those keys into the
 * browser's proxy setup, and ProxyFallbackReason explains when it falls back. Only
 * LoadBrowserSettings and SavePosition write to the IniFile.
 */
#include "app/settings.h"

#include <exception>

#include "platform/base/text.h"

namespace tolvanek {

namespace {

constexpr std::string_view kBrowser = "Browser";
constexpr std::string_view kPosition = "Position";

}  // namespace

BrowserSettings LoadBrowserSettings(IniFile& ini, std::string* writeError) {
  BrowserSettings s;
  s.Timeout = ini.ReadInteger(kBrowser, "Timeout", 0);
  s.ShowDevTools = ini.ReadInteger(kBrowser, "ShowDevTools", 0);
  s.DefaultSleep = ini.ReadInteger(kBrowser, "DefaultSleep", 0);
  s.SaveLog = ini.ReadInteger(kBrowser, "SaveLog", 0);
  s.Quit = ini.ReadInteger(kBrowser, "Quit", 0);
  s.UserAgent = ini.ReadString(kBrowser, "UserAgent", "");
  // Leaves the key in the file for the user to fill in; a key that is
  // present, even empty, is left alone.
  if (!ini.ValueExists(kBrowser, "UserAgent")) {
    try {
      ini.WriteString(kBrowser, "UserAgent", s.UserAgent);
    } catch (const std::exception& e) {
      // Without writeError the exception propagates and no settings are returned. With writeError
      // the reason is stored and LoadEndJS is still read.
      if (!writeError) throw;
      *writeError = e.what();
    }
  }
  s.LoadEndJS = ini.ReadString(kBrowser, "LoadEndJS", "");
  return s;
}

WindowPlacement LoadWindowPlacement(const IniFile& ini) {
  WindowPlacement p;
  p.Width = ini.ReadInteger(kPosition, "Width", 800);
  p.Height = ini.ReadInteger(kPosition, "Height", 600);
  // Both keys must exist. With Top alone, Designed stays false and the window is centred.
  if (ini.ValueExists(kPosition, "Top") && ini.ValueExists(kPosition, "Left")) {
    p.Designed = true;
    p.Top = ini.ReadInteger(kPosition, "Top", 0);
    p.Left = ini.ReadInteger(kPosition, "Left", 0);
  }
  return p;
}

ProxySettings LoadProxySettings(const IniFile& ini) {
  ProxySettings p;
  // Text that does not parse gives 0, which ToProxyConfig treats as a direct connection.
  p.ProxyType = ParseInt32Or(ini.ReadString(kBrowser, "ProxyType", ""), 0);
  // Exact case on purpose: any other spelling keeps the default scheme.
  std::string scheme = ini.ReadString(kBrowser, "ProxyScheme", "");
  if (scheme == "psSOCKS4")
    p.ProxyScheme = psSOCKS4;
  else if (scheme == "psSOCKS5")
    p.ProxyScheme = psSOCKS5;
  else if (scheme == "psHTTP")
    p.ProxyScheme = psHTTP;
  p.ProxyServer = ini.ReadString(kBrowser, "ProxyServer", "");
  p.ProxyPort = ParseInt32Or(ini.ReadString(kBrowser, "ProxyPort", ""), 0);
  p.ProxyUsername = ini.ReadString(kBrowser, "ProxyUsername", "");
  p.ProxyPassword = ini.ReadString(kBrowser, "ProxyPassword", "");
  return p;
}

ProxyConfig ToProxyConfig(const ProxySettings& proxy) {
  using Mode = ProxyConfig::Mode;
  ProxyConfig c;
  switch (proxy.ProxyType) {
    case 1:
      c.ProxyMode = Mode::AutoDetect;
      break;
    case 2:
      c.ProxyMode = Mode::System;
      break;
    case 3: {
      // ":8080" would send every page to nowhere.
      if (proxy.ProxyServer.empty()) break;
      c.ProxyMode = Mode::FixedServers;
      std::string hostPort = proxy.ProxyServer + ":" + std::to_string(proxy.ProxyPort);
      if (proxy.ProxyScheme == psSOCKS4)
        c.Server = "socks4://" + hostPort;
      else if (proxy.ProxyScheme == psSOCKS5)
        c.Server = "socks5://" + hostPort;
      else
        c.Server = hostPort;
      // Credentials are answered only to a fixed proxy.
      c.Username = proxy.ProxyUsername;
      c.Password = proxy.ProxyPassword;
      break;
    }
    case 4:
      c.ProxyMode = Mode::PacScript;  // no script address is configured
      break;
    default:
      c.ProxyMode = Mode::Direct;
      break;
  }
  return c;
}

std::string ProxyFallbackReason(const ProxySettings& proxy) {
  // This must test exactly the condition under which ToProxyConfig falls back, or the reason shown
  // would not match the connection used.
  if (proxy.ProxyType == 3 && proxy.ProxyServer.empty())
    return "ProxyType 3 needs a ProxyServer; connecting directly";
  return "";
}

void SavePosition(IniFile& ini, const WindowBounds& b) {
  ini.WriteInteger(kPosition, "Top", b.Top);
  ini.WriteInteger(kPosition, "Left", b.Left);
  ini.WriteInteger(kPosition, "Width", b.Width);
  ini.WriteInteger(kPosition, "Height", b.Height);
}

}  // namespace tolvanek
