// What page script sends through the binding: a JSON array of strings,
// message name first, plus the context it came from. The payload is outside
// input (any page can produce it), so decoding never trusts its shape.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser_component.h"

namespace tolvanek {

// The session a binding call arrived on, as the caller knows it.
struct BindingSession {
  std::string Id;
  bool Known = false;
  // The frame of a context the session has not reported yet: the main frame
  // for the page's own session, the frame's target for a cross-site frame.
  std::string RootFrameId;
  // Execution context -> frame, as the session reported them.
  const std::map<int, std::string>* ContextFrames = nullptr;
};

struct BindingCall {
  PageContext Context;
  ProcessMessage Message;
};

// The strings of a payload "[name, arg0, arg1, ...]"; nullopt when it is not
// a non-empty JSON array of strings. Escaped unpaired surrogates (which
// JSON.stringify writes for such JavaScript strings) become U+FFFD, and so
// do invalid UTF-8 bytes, so every string is valid UTF-8.
std::optional<std::vector<std::string>> DecodeBindingPayload(std::string_view payload);

// A Runtime.bindingCalled event's params turned into the message and its
// context; nullopt when the call is for another binding or is not one of ours.
std::optional<BindingCall> DecodeBindingCall(const nlohmann::json& params,
                                             std::string_view bindingName,
                                             const BindingSession& session,
                                             std::string_view mainFrameId);

}  // namespace tolvanek
