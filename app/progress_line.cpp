/*
 * Draws a progress line on a terminal stream that updates in place. Update stores a freshly
 * formatted line and redraws it. Status erases that line, prints the log text on a line of its
 * own, then redraws the progress line below it. Clear erases the line at the end of the run. Each
 * of these starts with a carriage return and the erase-line sequence, and each flush makes the
 * output appear at once rather than waiting in the stdio buffer.
 */
#include "app/progress_line.h"

#include "app/log.h"

namespace tolvanek {

namespace {
// Erase the current terminal line and return to its start.
constexpr const char* kEraseLine = "\r\x1b[2K";
}  // namespace

// The head for a running step is "[3/10] " followed by the kind padded to 7 characters, then the
// seconds with one decimal. From step 10 of 10 onward, the head shows "[10/10] finished" with no
// text.
std::string ProgressLine::Format(int index, int total, std::string_view kind, std::string_view text,
                                 double seconds, int width) {
  char head[96];
  if (index >= total)
    std::snprintf(head, sizeof head, "[%d/%d] finished", total, total);
  else
    std::snprintf(head, sizeof head, "[%d/%d] %-7.*s %6.1fs  ", index + 1, total,
                  static_cast<int>(kind.size()), kind.data(), seconds);
  std::string line = head;
  if (index < total) {
    std::string shortText = TerminalSafeText(text);
    for (char& c : shortText)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Room for the text is the width minus the head, but at least 4. For example, width 100 with a
    // 24-byte head leaves 76, so a longer text becomes its first 73 bytes plus "...".
    size_t room = width > static_cast<int>(line.size()) + 4 ? width - line.size() : 4;
    if (shortText.size() > room) shortText = shortText.substr(0, room - 3) + "...";
    line += shortText;
  }
  return line;
}

// The text is printed after the erase, and the progress line is redrawn underneath it.
void ProgressLine::Status(std::string_view text) {
  std::fputs(kEraseLine, out_);
  std::fwrite(TerminalSafeText(text).data(), 1, TerminalSafeText(text).size(), out_);
  std::fputc('\n', out_);
  Draw();
}

void ProgressLine::Update(int index, int total, std::string_view kind, std::string_view text,
                          double seconds) {
  line_ = Format(index, total, kind, text, seconds, width_);
  std::fputs(kEraseLine, out_);
  Draw();
}

void ProgressLine::Clear() {
  line_.clear();
  std::fputs(kEraseLine, out_);
  std::fflush(out_);
}

void ProgressLine::Draw() {
  std::fwrite(line_.data(), 1, line_.size(), out_);
  std::fflush(out_);
}

}  // namespace tolvanek
