/*
 * Splits an argument text into words with shell-style quoting in one left-to-right pass.
 * Characters are appended to current, which is pushed as an argument at each separator and at the
 * end; nothing is expanded.
 */
#include "actions/command_line.h"

namespace tolvanek {

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool EscapableInDoubleQuotes(char c) {
  return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n';
}

}  // namespace

std::optional<std::vector<std::string>> SplitArguments(std::string_view arg, std::string* error) {
  auto unterminated = [error](char quote) {
    if (error) *error = std::string("unterminated ") + quote + " quote in the arguments";
    return std::nullopt;
  };
  std::vector<std::string> args;
  std::string current;
  // A quoted empty string is still an argument, so "have text" and "have an
  // argument" are tracked apart.
  bool inArgument = false;
  size_t i = 0;
  const size_t n = arg.size();

  while (i < n) {
    char c = arg[i];
    if (IsSeparator(c)) {
      if (inArgument) {
        args.push_back(std::move(current));
        current.clear();
        inArgument = false;
      }
      ++i;
    } else if (c == '\'') {
      inArgument = true;
      size_t close = arg.find('\'', i + 1);
      if (close == std::string_view::npos) return unterminated('\'');
      // Single quotes allow no escapes, so the whole span up to the next quote is copied at once;
      // 'a'b joins into the one argument ab.
      current.append(arg.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      inArgument = true;
      ++i;
      while (i < n && arg[i] != '"') {
        // A backslash before any other character is kept, so "a\x" gives a\x; before a line break
        // both bytes vanish.
        if (arg[i] == '\\' && i + 1 < n && EscapableInDoubleQuotes(arg[i + 1])) {
          if (arg[i + 1] != '\n') current += arg[i + 1];
          i += 2;
        } else {
          current += arg[i++];
        }
      }
      if (i >= n) return unterminated('"');
      ++i;  // the closing quote
    } else if (c == '\\') {
      if (i + 1 >= n) {
        inArgument = true;
        current += c;
        ++i;
      } else if (arg[i + 1] == '\n') {
        i += 2;  // line continuation joins the two sides
      } else {
        inArgument = true;
        current += arg[i + 1];
        i += 2;
      }
    } else {
      inArgument = true;
      current += c;
      ++i;
    }
  }
  // Text with no separator after it is flushed here; an all-blank input gives an empty list, not
  // nullopt.
  if (inArgument) args.push_back(std::move(current));
  return args;
}

}  // namespace tolvanek
