// What a page sends through the binding. The input is the payload text.
// Checked: valid UTF-8 out, agreement with a general JSON parser wherever
// that one accepts the text, and a round trip through JSON encoding.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/text.h"
#include "platform/binding_payload.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tolvanek;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parts = DecodeBindingPayload(input);

  // The general parser takes a NUL byte for the end of its input; the
  // payload has its length and is refused with any raw control character.
  bool comparable = input.find('\0') == std::string_view::npos;
  json reference = comparable ? json::parse(input, nullptr, false) : json();
  bool referenceOurs = reference.is_array() && !reference.empty();
  if (referenceOurs) {
    for (const auto& item : reference) referenceOurs = referenceOurs && item.is_string();
  }
  if (referenceOurs) {
    FUZZ_CHECK(parts);
    FUZZ_CHECK(parts->size() == reference.size());
    for (size_t i = 0; i < parts->size(); ++i)
      FUZZ_CHECK((*parts)[i] == reference[i].get_ref<const std::string&>());
  }
  if (!parts) return 0;
  FUZZ_CHECK(!parts->empty());
  for (const auto& s : *parts) FUZZ_CHECK(SanitizeUtf8(s) == s);

  // Encoding the strings again gives a payload that decodes to the same.
  json again = json::array();
  for (const auto& s : *parts) again.push_back(s);
  auto round = DecodeBindingPayload(again.dump());
  FUZZ_CHECK(round && *round == *parts);

  // The whole event: the message is the payload, the context never points
  // at a frame the session did not name.
  std::map<int, std::string> frames{{1, "F1"}, {2, ""}};
  BindingSession session{"S", true, "ROOT", &frames};
  json params = {{"name", "b"}, {"payload", std::string(input)}, {"executionContextId", 2}};
  auto call = DecodeBindingCall(params, "b", session, "ROOT");
  FUZZ_CHECK(call);
  FUZZ_CHECK(call->Message.Name == parts->front());
  FUZZ_CHECK(call->Message.Args.size() + 1 == parts->size());
  FUZZ_CHECK(call->Context.FrameId == "ROOT" && call->Context.IsMainFrame);
  return 0;
}
