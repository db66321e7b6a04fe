// token.txt in any encoding, and names and values as page script sends them.
// The input is the file; after a "\0\0" (if any) follow the name, a "\0", and
// the value for StoreGlobalVar.
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/token_list.h"
#include "platform/base/text.h"
#include "tests/fuzz/fuzz_check.h"

using tolvanek::TokenList;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view file = input;
  std::string name = "tok_fuzz";
  std::string value = "v";
  if (size_t cut = input.find(std::string_view("\0\0", 2)); cut != std::string_view::npos) {
    file = input.substr(0, cut);
    std::string_view rest = input.substr(cut + 2);
    size_t nul = rest.find('\0');
    name = std::string(rest.substr(0, nul));
    value = nul == std::string_view::npos ? std::string() : std::string(rest.substr(nul + 1));
  }

  TokenList list;
  list.LoadFromBytes(file);
  for (const std::string& line : list.Lines) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(tolvanek::SanitizeUtf8(line) == line);
  }

  // What is saved reads back as the same list.
  std::string bytes = list.ToFileBytes();
  TokenList reloaded;
  reloaded.LoadFromBytes(bytes);
  FUZZ_CHECK(reloaded.Lines == list.Lines);

  for (const auto& [pairName, pairValue] : list.NamedPairs()) {
    FUZZ_CHECK(!pairName.empty());
    FUZZ_CHECK(pairValue == list.Value(pairName));
  }

  const size_t countBefore = list.Lines.size();
  const bool existed = list.IndexOfName(name) >= 0;
  list.StoreGlobalVar(name, value);
  if (name.find("tok_") == std::string::npos) {
    FUZZ_CHECK(list.Lines.size() == countBefore);
  } else if (existed && value.empty()) {
    FUZZ_CHECK(list.Lines.size() == countBefore - 1);
  } else {
    FUZZ_CHECK(list.Lines.size() == countBefore + (existed ? 0 : 1));
    if (name.find('=') == std::string::npos) FUZZ_CHECK(list.Value(name) == value);
  }

  // A stored name or value with line breaks in it cannot add lines to the file.
  std::string saved = list.ToFileBytes();
  if (list.Lines.empty())
    FUZZ_CHECK(saved == "\xEF\xBB\xBF");
  else
    FUZZ_CHECK(saved.size() >= 5 && saved.substr(saved.size() - 2) == "\r\n");
  reloaded.LoadFromBytes(saved);
  FUZZ_CHECK(reloaded.Lines.size() == list.Lines.size());
  return 0;
}
