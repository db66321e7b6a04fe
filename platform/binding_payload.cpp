/*
 * Turns a Runtime.bindingCalled event into a host message. A hand-written reader parses the
 * payload as a JSON array of strings, turning escaped lone surrogates and invalid raw bytes into
 * U+FFFD. DecodeBindingCall checks the binding name, splits the array into message name and
 * arguments, and fills the page context from the event's context id and the caller's session data.
 */
#include "platform/binding_payload.h"

#include <climits>
#include <cstdint>

#include "platform/base/text.h"

namespace tolvanek {

using nlohmann::json;

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// A reader for exactly the one shape the page script writes. A general JSON
// parser would refuse the whole message over one unpaired surrogate.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view text) : s_(text) {}

  // Accepts only '[' then strings separated by ',' then ']', with whitespace between tokens.
  // Anything after the closing bracket fails the whole array, while "[]" yields an empty list
  // here.
  std::optional<std::vector<std::string>> ReadArray() {
    std::vector<std::string> items;
    SkipSpace();
    if (!Take('[')) return std::nullopt;
    SkipSpace();
    if (!Take(']')) {
      for (;;) {
        SkipSpace();
        auto item = ReadString();
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
        SkipSpace();
        if (Take(']')) break;
        if (!Take(',')) return std::nullopt;
      }
    }
    SkipSpace();
    if (pos_ != s_.size()) return std::nullopt;
    return items;
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  bool Take(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  std::optional<uint32_t> ReadHex4() {
    // Fails before reading when fewer than four characters remain, so a truncated escape at the
    // end of the text is refused rather than read past.
    if (s_.size() - pos_ < 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
      v = v << 4 | d;
    }
    return v;
  }

  // After "\u": one code point, joining a surrogate pair when both halves
  // are there; a half on its own stands for U+FFFD.
  std::optional<uint32_t> ReadEscapedCodePoint() {
    auto unit = ReadHex4();
    if (!unit) return std::nullopt;
    // Outside D800-DFFF the unit is already a code point; a low half met first (DC00 and up)
    // stands alone and becomes U+FFFD.
    if (*unit < 0xD800 || *unit > 0xDFFF) return unit;
    if (*unit >= 0xDC00) return kReplacement;
    if (s_.substr(pos_, 2) != "\\u") return kReplacement;
    // The position after the high half is kept so that a second unit which is not a low half can
    // be read again as its own escape.
    size_t back = pos_;
    pos_ += 2;
    auto low = ReadHex4();
    if (!low) return std::nullopt;
    // Joins the halves: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (*low >= 0xDC00 && *low <= 0xDFFF)
      return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    // Not a low half: the next escape is read again on its own.
    pos_ = back;
    return kReplacement;
  }

  std::optional<std::string> ReadString() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    bool rawBytes = false;
    for (;;) {
      if (pos_ >= s_.size()) return std::nullopt;
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') break;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        // Raw bytes of 0x80 and above are copied unchanged and only flagged, so the string is
        // sanitized once at the end, and only when needed.
        if (c >= 0x80) rawBytes = true;
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return std::nullopt;
      char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = ReadEscapedCodePoint();
          if (!cp) return std::nullopt;
          AppendUtf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // Escapes always give valid UTF-8; only raw bytes can spoil it.
    if (rawBytes) out = SanitizeUtf8(out);
    return out;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// A context id as the protocol sends it; anything else (missing, fractional,
// out of range) is no context.
int ContextIdOf(const json& params) {
  auto it = params.find("executionContextId");
  if (it == params.end() || !it->is_number_integer()) return 0;
  // Unsigned and signed values are read separately so that one beyond INT_MAX, such as 3000000000,
  // becomes 0 instead of wrapping.
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    return v <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(v) : 0;
  }
  auto v = it->get<int64_t>();
  return v >= INT_MIN && v <= INT_MAX ? static_cast<int>(v) : 0;
}

}  // namespace

std::optional<std::vector<std::string>> DecodeBindingPayload(std::string_view payload) {
  // A leading UTF-8 byte order mark is dropped before parsing. An empty array is refused because
  // the first string is the message name.
  auto items = PayloadReader(StripUtf8Bom(payload)).ReadArray();
  if (!items || items->empty()) return std::nullopt;
  return items;
}

std::optional<BindingCall> DecodeBindingCall(const json& params, std::string_view bindingName,
                                             const BindingSession& session,
                                             std::string_view mainFrameId) {
  // An empty binding name refuses every call; otherwise the event's name must equal it exactly.
  if (!params.is_object() || bindingName.empty()) return std::nullopt;
  auto name = params.find("name");
  if (name == params.end() || !name->is_string() ||
      name->get_ref<const std::string&>() != bindingName)
    return std::nullopt;
  auto payload = params.find("payload");
  if (payload == params.end() || !payload->is_string()) return std::nullopt;
  auto parts = DecodeBindingPayload(payload->get_ref<const std::string&>());
  if (!parts) return std::nullopt;

  BindingCall call;
  // The payload is known to be non-empty, so front() exists; the remaining strings, possibly none,
  // become the arguments.
  call.Message.Name = std::move(parts->front());
  call.Message.Args.assign(std::make_move_iterator(parts->begin() + 1),
                           std::make_move_iterator(parts->end()));

  PageContext& context = call.Context;
  context.SessionId = session.Id;
  context.ContextId = ContextIdOf(params);
  // For a session that is not known, FrameId stays empty, so IsMainFrame ends up false.
  if (session.Known) {
    std::string frame;
    if (session.ContextFrames) {
      // A context id of 0, which also stands for a missing or unusable id, is looked up like any
      // other.
      auto it = session.ContextFrames->find(context.ContextId);
      if (it != session.ContextFrames->end()) frame = it->second;
    }
    // A context not reported yet belongs to the session's own root frame.
    context.FrameId = frame.empty() ? session.RootFrameId : frame;
  }
  // An empty FrameId never counts as the main frame, even when mainFrameId is empty too.
  context.IsMainFrame = !context.FrameId.empty() && context.FrameId == mainFrameId;
  return call;
}

}  // namespace tolvanek
