// The program every new document runs before its own scripts: it installs
// excmd, external and __GV and talks to the host through one binding.
#pragma once

#include <string>
#include <string_view>

namespace tolvanek {

// Name of the window function through which the page reaches the host. The
// page script takes it away from window as soon as it runs.
inline constexpr std::string_view kBindingName = "__tolvanekHost";

// Source of the page script for the given binding name. Every call of the
// binding carries one payload: a JSON array of strings, message name first,
// then the message's arguments.
std::string PageScriptSource(std::string_view bindingName);

}  // namespace tolvanek
