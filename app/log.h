// The log: every line goes to the status display, and with SaveLog on also
// to the day's log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvanek {

// The SaveLog setting: 0 keeps lines out of the log file.
extern int32_t SaveLogEnabled;

// Shows the text as the status and, when SaveLogEnabled is non-zero and the
// log file is open, appends it as one time-stamped line. Never throws; safe
// from any thread and before the file is open.
void WriteLog(std::string_view text) noexcept;

// Where the status text goes. The default (also after an empty function)
// prints it as one line on standard error.
void SetStatusSink(std::function<void(std::string_view)> sink);

// Opens logDir + yyyymmdd.txt (today's local date, fixed for the rest of the
// run) for appending, creating it when missing. Throws std::runtime_error
// naming the file when it cannot be opened.
void OpenLogFile(const std::string& logDir);
void CloseLogFileForTests();

// "yyyy/mm/dd hh:nn:ss:zzz text" and CR LF, in local time.
std::string FormatLogLine(std::chrono::system_clock::time_point t, std::string_view text);

// The text with control characters (escape sequences among them) made
// harmless for a terminal; line breaks and tabs are kept.
std::string TerminalSafeText(std::string_view text);

}  // namespace tolvanek
