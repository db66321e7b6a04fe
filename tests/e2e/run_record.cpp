#include "run_record.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace tolvanek::e2e {

namespace fs = std::filesystem;

std::vector<RunRecord> RunRecords(const FixtureFolder& folder) {
  std::vector<std::string> stamps;
  std::error_code ec;
  // With an error code, a missing log folder gives no records instead of throwing.
  for (auto& e : fs::directory_iterator(fs::path(folder.Path()) / "log", ec))
    if (e.path().extension() == ".json") stamps.push_back(e.path().stem().string());
  std::sort(stamps.begin(), stamps.end());
  std::vector<RunRecord> records;
  for (const auto& stamp : stamps) {
    RunRecord r;
    r.Stamp = stamp;
    // Throws on a file that is no JSON, which fails the calling test.
    r.Json = nlohmann::json::parse(folder.Read("log/" + stamp + ".json"));
    records.push_back(std::move(r));
  }
  return records;
}

std::optional<int64_t> IsoMillis(const std::string& text) {
  std::tm tm{};
  int ms = 0, offH = 0, offM = 0, used = 0;
  char sign = 0;
  // %n stores the count of characters read and does not add to the return value, hence 10;
  // comparing it to the size rejects trailing text.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d%2d%n", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms, &sign, &offH, &offM,
                  &used) != 10 ||
      static_cast<size_t>(used) != text.size() || (sign != '+' && sign != '-'))
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  int64_t local = static_cast<int64_t>(::timegm(&tm)) * 1000 + ms;
  int64_t offset = (offH * 60 + offM) * 60 * 1000;
  // "…T12:00:00.000+0200" reads as 12:00 and comes out as 10:00 UTC.
  return sign == '+' ? local - offset : local + offset;
}

std::string SummaryPart(const std::string& stderrText) {
  // rfind takes the last summary if more than one is printed.
  size_t at = stderrText.rfind("Run summary: ");
  return at == std::string::npos ? std::string() : stderrText.substr(at);
}

}  // namespace tolvanek::e2e
