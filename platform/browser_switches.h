// How the browser is started: which binary, and the one list of command-line
// switches it gets.
#pragma once

#include <string>
#include <vector>

#include "platform/browser_component.h"

namespace tolvanek {

// The program to start for `executable`: a name without "/" is searched on
// PATH; Debian's launcher script is replaced by the binary it would run (the
// script adds API keys, remote extensions and flags a scripted browser must
// not have). Empty when nothing executable is found.
std::string ResolveBrowserBinary(const std::string& executable);

// The blank start page: a data: URL of an empty document titled `title`.
std::string StartPageUrl(const std::string& title);

// Switches that put the browser's traffic through the configured proxy. The
// password never appears here: it is given through the protocol when the
// proxy asks.
std::vector<std::string> ProxySwitches(const ProxyConfig& proxy);

// Every switch the browser is started with (without the program name),
// the start page last.
std::vector<std::string> BrowserSwitches(const BrowserOptions& options,
                                         const std::string& startUrl);

}  // namespace tolvanek
