#include "platform/browser_switches.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolvanek {
namespace {

// Debian's launcher runs this binary.
constexpr const char* kDebianBinary = "/usr/lib/chromium/chromium";
// Where Google service addresses are pointed so that they lead nowhere: port
// 9 is on Chromium's list of blocked ports, so a request there fails before
// any connection is made. (A malformed address would bring back the default.)
constexpr const char* kNowhere = "http://127.0.0.1:9/";
// Below this much free space in /dev/shm Chromium crashes on shared memory;
// the same limit Debian's launcher uses.
constexpr unsigned long long kMinDevShmBytes = 4080218931ULL;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

bool IsDebianLauncher(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head.rfind("#!", 0) == 0 && head.find("Chromium launcher") != std::string::npos &&
         head.find("LIBDIR=/usr/lib/$APPNAME") != std::string::npos;
}

bool DevShmIsSmall() {
  struct statvfs st {};
  if (statvfs("/dev/shm", &st) != 0) return true;
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < kMinDevShmBytes;
}

std::string PercentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// "user:secret@host:port" must not carry its secret onto the command line.
std::string WithoutUserInfo(const std::string& server) {
  size_t hostStart = server.find("://");
  hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
  size_t at = server.rfind('@');
  if (at == std::string::npos || at < hostStart) return server;
  return server.substr(0, hostStart) + server.substr(at + 1);
}

// "socks5://:1080" or ":8080": a proxy address that names no host.
bool HasNoHost(const std::string& server) {
  size_t hostStart = server.find("://");
  hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
  return hostStart >= server.size() || server[hostStart] == ':';
}

}  // namespace

std::string ResolveBrowserBinary(const std::string& executable) {
  if (executable.empty()) return "";
  std::string path =
      executable.find('/') == std::string::npos ? SearchPath(executable) : executable;
  if (path.empty() || !IsExecutableFile(path)) return "";
  if (IsDebianLauncher(path) && IsExecutableFile(kDebianBinary)) return kDebianBinary;
  return path;
}

std::string StartPageUrl(const std::string& title) {
  return "data:text/html;charset=utf-8," +
         PercentEncode("<!doctype html><title>" + HtmlEscape(title) + "</title>");
}

std::vector<std::string> ProxySwitches(const ProxyConfig& proxy) {
  switch (proxy.ProxyMode) {
    case ProxyConfig::Mode::Direct:
      return {"--no-proxy-server"};
    case ProxyConfig::Mode::AutoDetect:
      return {"--proxy-auto-detect"};
    case ProxyConfig::Mode::System:
      return {};  // Chromium reads the desktop's settings itself
    case ProxyConfig::Mode::FixedServers: {
      std::string server = WithoutUserInfo(proxy.Server);
      // A proxy without a host would fail every page, loopback ones too.
      if (HasNoHost(server)) return {"--no-proxy-server"};
      // Without the bypass rule loopback addresses would skip the proxy.
      return {"--proxy-server=" + server, "--proxy-bypass-list=<-loopback>"};
    }
    case ProxyConfig::Mode::PacScript:
      return {"--no-proxy-server"};  // no script address is configured
  }
  return {"--no-proxy-server"};
}

std::vector<std::string> BrowserSwitches(const BrowserOptions& options,
                                         const std::string& startUrl) {
  std::vector<std::string> s = {
      // Protocol on fds 3 and 4; no TCP port another local user could reach.
      "--remote-debugging-pipe",
      // Hides the warning bar --no-sandbox would add to the window.
      "--test-type",
      // Chromium reloading a failed page by itself would fire extra loads.
      "--disable-auto-reload",
      "--no-first-run",
      "--no-default-browser-check",
      // As the engine was configured before: no GPU use.
      "--disable-gpu",
      "--disable-gpu-compositing",
      // No dialogs a script cannot answer.
      "--noerrdialogs",
      "--disable-hang-monitor",
      "--disable-prompt-on-repost",
      "--hide-crash-restore-bubble",
      "--disable-search-engine-choice-screen",
      // No desktop keyring prompt for the profile's passwords.
      "--password-store=basic",
      // Timers keep their pace when the window is hidden or covered.
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",

      // ---- No traffic the script did not ask for ----
      // Background requests: variations seed, promotions, update pings.
      "--disable-background-networking",
      // Component updater (CRLSets, certificate lists, Widevine...); the
      // components fetched on demand ignore the first switch.
      "--disable-component-update",
      std::string("--component-updater=url-source=") + kNowhere,
      "--disable-sync",
      // Sign-in: account list checks with the Google accounts server.
      "--allow-browser-signin=false",
      std::string("--gaia-url=") + kNowhere,
      std::string("--lso-url=") + kNowhere,
      std::string("--google-apis-url=") + kNowhere,
      // Default apps and every extension, with their update checks.
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-component-extensions-with-background-pages",
      // No crash dumps. (The crash handler process itself cannot be switched
      // off: without it Chromium 156's network service dies at start. It
      // ends by itself when the browser does.)
      "--disable-breakpad",
      // Metrics are at most recorded, never sent.
      "--metrics-recording-only",
      "--disable-domain-reliability",
      // Hyperlink auditing pings.
      "--no-pings",
      // Field trials: no trial configuration, no seed download.
      "--disable-field-trial-config",
      std::string("--variations-server-url=") + kNowhere,
      // Translation, optimization guide downloads and hints, media router
      // discovery (DIAL, Cast), autofill and certificate-transparency
      // servers, content suggestions, network time, Lens.
      "--disable-features=Translate,OptimizationHints,OptimizationGuideModelDownloading,"
      "OptimizationHintsFetching,OptimizationTargetPrediction,MediaRouter,"
      "DialMediaRouteProvider,CastMediaRouteProvider,AutofillServerCommunication,"
      "CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions,"
      "NetworkTimeServiceQuerying,LensOverlay",
      "--media-router=0",
  };

  if (!options.UserDataDir.empty()) s.push_back("--user-data-dir=" + options.UserDataDir);
  if (!options.CacheDir.empty()) s.push_back("--disk-cache-dir=" + options.CacheDir);
  // Chromium needs it only as root; it is never given otherwise.
  if (options.NoSandbox) s.push_back("--no-sandbox");
  if (DevShmIsSmall()) s.push_back("--disable-dev-shm-usage");

  for (auto& p : ProxySwitches(options.Proxy)) s.push_back(std::move(p));

  const WindowBounds& b = options.Bounds;
  s.push_back("--window-size=" + std::to_string(b.Width > 0 ? b.Width : 800) + "," +
              std::to_string(b.Height > 0 ? b.Height : 600));
  if (options.Headless) {
    s.push_back("--headless");
    s.push_back(startUrl);
  } else {
    if (options.Positioned) {
      s.push_back("--window-position=" + std::to_string(b.Left) + "," + std::to_string(b.Top));
    }
    // One application window without a tab strip, showing the start page.
    s.push_back("--app=" + startUrl);
  }
  return s;
}

}  // namespace tolvanek
