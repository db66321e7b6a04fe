// On a terminal, one status line at the bottom that updates in place: the
// step number out of the total, its kind, a short form of its text and how
// long it has run. Log texts still appear, each on a line of its own above it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tolvanek {

class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* out, int width = 100) : out_(out), width_(width) {}

  // A log text: printed above the progress line.
  void Status(std::string_view text);
  // The running step (index from 0); an index past the end shows the end.
  void Update(int index, int total, std::string_view kind, std::string_view text, double seconds);
  // Removes the progress line (at the end of the run).
  void Clear();

  // The progress text itself, for tests.
  static std::string Format(int index, int total, std::string_view kind, std::string_view text,
                            double seconds, int width);

 private:
  void Draw();
  std::FILE* out_;
  int width_;
  std::string line_;
};

}  // namespace tolvanek
