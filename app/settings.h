// The settings of config.ini as the window and the browser use them.
#pragma once

#include <cstdint>
#include <string>

#include "app/ini_file.h"
#include "platform/browser_component.h"

namespace tolvanek {

// Proxy schemes, numbered as the browser component numbers them.
inline constexpr int32_t psHTTP = 0;
inline constexpr int32_t psSOCKS4 = 1;
inline constexpr int32_t psSOCKS5 = 2;

struct BrowserSettings {
  int32_t Timeout = 0;
  int32_t ShowDevTools = 0;
  int32_t DefaultSleep = 0;
  int32_t SaveLog = 0;
  int32_t Quit = 0;
  std::string UserAgent;
  std::string LoadEndJS;
};

struct WindowPlacement {
  int32_t Width = 800;
  int32_t Height = 600;
  bool Designed = false;  // false: centre the window; Top and Left unused
  int32_t Top = 0;
  int32_t Left = 0;
};

struct ProxySettings {
  int32_t ProxyType = 0;
  int32_t ProxyScheme = psHTTP;
  std::string ProxyServer;
  int32_t ProxyPort = 0;
  std::string ProxyUsername;
  std::string ProxyPassword;  // never logged, printed or written back
};

// Section Browser. Adds an empty UserAgent key when the key is missing, so
// it may write the file. When that fails it throws, or, given writeError,
// puts the reason there and still returns every setting.
BrowserSettings LoadBrowserSettings(IniFile& ini, std::string* writeError = nullptr);

// Section Position: the size, and the place only when both Top and Left exist.
WindowPlacement LoadWindowPlacement(const IniFile& ini);

// The proxy keys of section Browser, read when the browser exists.
ProxySettings LoadProxySettings(const IniFile& ini);

// The proxy as the browser is to use it. A fixed proxy without a host cannot
// carry any traffic, so it becomes a direct connection.
ProxyConfig ToProxyConfig(const ProxySettings& proxy);

// Why ToProxyConfig does not use the proxy the keys ask for, e.g. "ProxyType 3
// needs a ProxyServer; connecting directly"; empty when it uses it.
std::string ProxyFallbackReason(const ProxySettings& proxy);

// Writes Top, Left, Width and Height of section Position, in that order.
void SavePosition(IniFile& ini, const WindowBounds& b);

}  // namespace tolvanek
