// Reading cmd.txt into the list of steps the runner plays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/step.h"

namespace tolvanek {

// Appends `step`; when `defaultSleep` is positive and the step is no wait
// itself, an automatic wait of that length (Line 0) follows it.
void AddStep(std::vector<Step>& steps, const Step& step, int32_t defaultSleep);

// Turns the text of a command file into steps. A leading UTF-8 byte-order mark
// is skipped, lines end with CR LF, LF or CR. No content is an error: bytes that
// are not valid UTF-8 are kept as they are.
std::vector<Step> ParseCmdText(std::string_view content, int32_t defaultSleep);

// Reads and parses the file; throws std::runtime_error when it cannot be read.
std::vector<Step> LoadCmdFile(const std::string& path, int32_t defaultSleep);

}  // namespace tolvanek
