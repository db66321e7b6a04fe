// The host's answer to Tok.Dump: script that fills __GV of the asking context.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tolvanek {

// JavaScript to evaluate in the context that sent Tok.Dump. It makes sure
// window.__GV is an object (a fresh {} when missing or not an object) and sets
// each name to its value, in order, so a later duplicate wins. It never throws
// into the page and calls nothing a page could have replaced.
std::string BuildTokInitScript(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tolvanek
