/*
 * Holds the checks behind --check: most functions inspect one piece of script text and return a
 * message naming the problem, or an empty string when there is none. UrlProblem narrows a URL to
 * its authority. HostPortProblem then splits off a bracketed or plain host and passes any port to
 * PortProblem. The remaining functions classify script lines, judge sleep arguments, collect
 * template tag names and escape text for the terminal.
 */
#include "app/check_rules.h"

#include <cstdio>
#include <optional>

#include "bridge/template_expander.h"
#include "platform/base/text.h"

namespace tolvanek {

namespace {

constexpr int32_t kMaxPort = 65535;

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string PortProblem(std::string_view port) {
  // "host:" with nothing after the colon is the default port.
  if (port.empty()) return {};
  // Rejecting more than five characters before the loop keeps value at most 99999, so it cannot
  // overflow int32_t; 65536 passes this length check and then fails the range check.
  if (port.size() > 5) return "bad port \"" + std::string(port) + "\"";
  int32_t value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return "bad port \"" + std::string(port) + "\"";
    value = value * 10 + (c - '0');
  }
  if (value > kMaxPort) return "bad port \"" + std::string(port) + "\"";
  return {};
}

std::string HostPortProblem(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  bool hasPort = false;
  // A bracketed IPv6 literal holds colons, so a port is looked for only after the closing bracket;
  // "[::1]:8080" gives host ::1 and port 8080.
  if (StartsWith(hostPort, "[")) {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return "bad host (no closing \"]\")";
    host = hostPort.substr(1, close - 1);
    for (char c : host)
      if (!IsHexDigit(c) && c != ':' && c != '.') return "bad host";
    std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "bad host";
      hasPort = true;
      port = rest.substr(1);
    }
  } else if (size_t colon = hostPort.find(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    hasPort = true;
    port = hostPort.substr(colon + 1);
  }
  if (host.empty()) return "no host";
  // Characters no browser accepts in a host name.
  if (host.find_first_of("<>[]^|%") != std::string_view::npos) return "bad host";
  if (hasPort) return PortProblem(port);
  return {};
}

}  // namespace

std::string UrlProblem(std::string_view url) {
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == ' ') return "it contains a blank";
    if (u < 0x20 || u == 0x7F) return "it contains a control character";
  }
  std::string lower = AsciiLower(url.substr(0, 8));
  size_t afterScheme;
  if (StartsWith(lower, "http://"))
    afterScheme = 7;
  else if (StartsWith(lower, "https://"))
    afterScheme = 8;
  else
    return "it does not start with http:// or https://";
  // Browsers would skip a third slash and take the path as the host, so
  // "https:///x" (often an empty token) counts as having no host.
  std::string_view rest = url.substr(afterScheme);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  return HostPortProblem(authority);
}

bool LooksLikeOtherUrl(std::string_view scriptLine) {
  std::string lower = AsciiLower(scriptLine.substr(0, 16));
  if (StartsWith(lower, "www.") || StartsWith(lower, "about:") || StartsWith(lower, "data:"))
    return true;
  // A scheme name followed by ":/", as in "ftp://" or a mistyped "http:/".
  if (scriptLine.empty() || !IsAsciiLetter(scriptLine.front())) return false;
  size_t i = 1;
  while (i < scriptLine.size() &&
         (IsAsciiLetter(scriptLine[i]) || IsDigit(scriptLine[i]) || scriptLine[i] == '+' ||
          scriptLine[i] == '-' || scriptLine[i] == '.'))
    ++i;
  return scriptLine.substr(i, 2) == ":/";
}

std::string SleepProblem(std::string_view argument) {
  if (argument.empty()) return "sleep without a duration waits 0 ms";
  std::optional<int32_t> ms = ParseInt32(argument);
  // Anything ParseInt32 rejects is reported as not a whole number.
  if (!ms)
    return "sleep argument \"" + Printable(argument) + "\" is not a whole number; it waits 0 ms";
  if (*ms <= 0) return "sleep " + std::to_string(*ms) + " does not wait at all";
  return {};
}

std::vector<std::string> TagNames(std::string_view text) {
  std::vector<std::string> names;
  // The expander serves only to visit tag names: the callback records each name not yet seen and
  // returns an empty replacement, and the expanded text is discarded.
  ExpandTemplate(text, [&names](std::string_view name) {
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.emplace_back(name);
    return std::string();
  });
  return names;
}

std::string CommandArgument(std::string_view line) {
  std::string trimmed = TrimControl(line);
  size_t sep = trimmed.find_first_of(" \t");
  // A line with no blank or tab has no argument and gives an empty string.
  return sep == std::string::npos ? std::string() : TrimControl(trimmed.substr(sep + 1));
}

std::string Printable(std::string_view text) {
  std::string clean = SanitizeUtf8(text);
  std::string out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(clean[i]);
    unsigned code = c;
    // C1 controls (U+0080-U+009F, two bytes in UTF-8) can start escape
    // sequences on some terminals as well.
    bool c1 = c == 0xC2 && i + 1 < clean.size() &&
              static_cast<unsigned char>(clean[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(clean[i + 1]) <= 0x9F;
    // A C1 control is escaped by its second byte and both bytes are consumed, so U+0085 (bytes C2
    // 85) prints as \x85.
    if (c1) code = static_cast<unsigned char>(clean[++i]);
    if (c < 0x20 || c == 0x7F || c1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", code);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tolvanek
