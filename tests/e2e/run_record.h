// Reading back what a run recorded about itself: the JSON file in log/ and
// the time stamps in it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tolvanek_run.h"

namespace tolvanek::e2e {

struct RunRecord {
  std::string Stamp;  // yyyymmdd-HHMMSS, the name of the JSON file
  nlohmann::json Json;
};

// The run files log/yyyymmdd-HHMMSS.json of the folder, oldest first.
std::vector<RunRecord> RunRecords(const FixtureFolder& folder);

// Milliseconds since the epoch of "yyyy-mm-ddTHH:MM:SS.mmm+hhmm"; nothing
// when the text has another form.
std::optional<int64_t> IsoMillis(const std::string& text);

// The part of the program's standard error from the run summary on.
std::string SummaryPart(const std::string& stderrText);

}  // namespace tolvanek::e2e
