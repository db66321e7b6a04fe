/*
 * These tests cover DecodeBindingPayload and DecodeBindingCall. A parameterized table feeds
 * payload texts to the payload decoder and expects either the listed strings or a refusal. A
 * fixture builds binding-call params and a session whose context-to-frame map decides which frame
 * a call is attributed to. The call tests check that only the configured binding name with a
 * string payload is decoded, that the first string becomes the message name and the rest its
 * arguments, and how the context id is resolved to a frame.
 */
#include "platform/binding_payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvanek {
namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;

// An empty Expected means the decoder must refuse. A filled one lists the decoded strings in
// order.
struct PayloadCase {
  const char* Label;
  std::string Payload;
  std::optional<std::vector<std::string>> Expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PayloadCase& c, std::ostream* os) {
  *os << c.Label;
}

const std::vector<std::string> kNone = {};

class BindingPayloadTable : public ::testing::TestWithParam<PayloadCase> {};

// When a refusal case is accepted, the failure message shows how many strings slipped through.
TEST_P(BindingPayloadTable, DecodesOrRefuses) {
  const PayloadCase& c = GetParam();
  auto got = DecodeBindingPayload(c.Payload);
  if (!c.Expected) {
    EXPECT_FALSE(got) << "accepted as " << (got ? got->size() : 0) << " strings";
    return;
  }
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, ElementsAreArray(*c.Expected));
}

// Each test name comes from Label through the last lambda, so every label must be unique and
// usable as a test name.
INSTANTIATE_TEST_SUITE_P(
    Payloads, BindingPayloadTable,
    ::testing::Values(
        // What the page script sends.
        PayloadCase{"name_only", R"(["excmd.stepDone"])", {{"excmd.stepDone"}}},
        PayloadCase{"name_and_args",
                    R"(["Ext.SetGlobalVar","tok_a","1"])",
                    {{"Ext.SetGlobalVar", "tok_a", "1"}}},
        PayloadCase{"empty_strings", R"(["",""])", {{"", ""}}},
        PayloadCase{"whitespace_around", " \t\r\n[ \"a\" ,\n\"b\" ] \n", {{"a", "b"}}},
        PayloadCase{
            "simple_escapes", R"(["\"\\\/\b\f\n\r\t"])", {{std::string("\"\\/\b\f\n\r\t")}}},
        PayloadCase{"escaped_nul", R"(["a\u0000b"])", {{std::string("a\0b", 3)}}},
        PayloadCase{"escaped_bmp", R"(["\u00e9\u20AC"])", {{"\xC3\xA9\xE2\x82\xAC"}}},
        PayloadCase{"surrogate_pair", R"(["\ud83d\ude00"])", {{"\xF0\x9F\x98\x80"}}},
        PayloadCase{"raw_utf8", "[\"\xC3\xA9\xF0\x9F\x98\x80\"]", {{"\xC3\xA9\xF0\x9F\x98\x80"}}},
        PayloadCase{"leading_bom", "\xEF\xBB\xBF[\"a\"]", {{"a"}}},
        // A JavaScript string with an unpaired surrogate: JSON.stringify
        // escapes it; the message must still arrive.
        PayloadCase{"lone_high_surrogate",
                    R"(["Ext.SetGlobalVar","x","a\ud800b"])",
                    {{"Ext.SetGlobalVar", "x",
                      "a\xEF\xBF\xBD"
                      "b"}}},
        PayloadCase{"lone_low_surrogate", R"(["\udc00"])", {{"\xEF\xBF\xBD"}}},
        PayloadCase{"high_then_bmp_escape",
                    R"(["\ud800\u0041"])",
                    {{"\xEF\xBF\xBD"
                      "A"}}},
        PayloadCase{
            "high_then_high", R"(["\ud800\ud83d\ude00"])", {{"\xEF\xBF\xBD\xF0\x9F\x98\x80"}}},
        PayloadCase{"high_at_end", R"(["\ud800"])", {{"\xEF\xBF\xBD"}}},
        PayloadCase{"invalid_raw_utf8",
                    "[\"a\xFF"
                    "b\"]",
                    {{"a\xEF\xBF\xBD"
                      "b"}}},
        // Not ours.
        PayloadCase{"empty_text", "", std::nullopt}, PayloadCase{"empty_array", "[]", std::nullopt},
        PayloadCase{"object", R"({"a":"b"})", std::nullopt},
        PayloadCase{"bare_string", R"("a")", std::nullopt},
        PayloadCase{"number_item", R"(["a",1])", std::nullopt},
        PayloadCase{"null_item", R"(["a",null])", std::nullopt},
        PayloadCase{"nested_array", R"(["a",["b"]])", std::nullopt},
        PayloadCase{"trailing_comma", R"(["a",])", std::nullopt},
        PayloadCase{"missing_comma", R"(["a" "b"])", std::nullopt},
        PayloadCase{"unclosed_array", R"(["a")", std::nullopt},
        PayloadCase{"unclosed_string", R"(["a])", std::nullopt},
        PayloadCase{"text_after", R"(["a"]x)", std::nullopt},
        PayloadCase{"two_arrays", R"(["a"]["b"])", std::nullopt},
        PayloadCase{"raw_newline_in_string", "[\"a\nb\"]", std::nullopt},
        PayloadCase{"unknown_escape", R"(["\x41"])", std::nullopt},
        PayloadCase{"short_unicode_escape", R"(["\u12"])", std::nullopt},
        PayloadCase{"bad_hex", R"(["\u12G4"])", std::nullopt},
        PayloadCase{"high_then_bad_escape", R"(["\ud800\uZZZZ"])", std::nullopt},
        PayloadCase{"backslash_at_end", "[\"\\", std::nullopt},
        PayloadCase{"single_quotes", "['a']", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Label); });

class BindingCallTest : public ::testing::Test {
 protected:
  // Passing a null contextId leaves executionContextId out entirely, which the "missing id" case
  // relies on. The default id 7 maps to a child frame.
  json Params(const std::string& payload, json contextId = 7) {
    json p = {{"name", "__tv"}, {"payload", payload}};
    if (!contextId.is_null()) p["executionContextId"] = contextId;
    return p;
  }
  // The session points at the fixture's frames map, so it must not be used after the fixture is
  // gone.
  BindingSession Session(std::string id, std::string root) {
    BindingSession s;
    s.Id = std::move(id);
    s.Known = true;
    s.RootFrameId = std::move(root);
    s.ContextFrames = &frames;
    return s;
  }
  // Context 7 maps to a child frame, context 8 to a context with an empty frame id, and context 9
  // to the main frame "MAIN".
  std::map<int, std::string> frames{{7, "child-frame"}, {8, ""}, {9, "MAIN"}};
};

// A call counts only when the params name equals the configured binding name and the payload is a
// string holding a valid payload. An empty configured name matches nothing here.
TEST_F(BindingCallTest, OnlyTheConfiguredBindingWithAStringPayloadCounts) {
  BindingSession s = Session("S1", "MAIN");
  EXPECT_TRUE(DecodeBindingCall(Params(R"(["a"])"), "__tv", s, "MAIN"));
  EXPECT_FALSE(DecodeBindingCall(Params(R"(["a"])"), "other", s, "MAIN"));
  EXPECT_FALSE(DecodeBindingCall(Params(R"(["a"])"), "", s, "MAIN"));
  json numberPayload = {{"name", "__tv"}, {"payload", 5}};
  EXPECT_FALSE(DecodeBindingCall(numberPayload, "__tv", s, "MAIN"));
  EXPECT_FALSE(DecodeBindingCall(json::array(), "__tv", s, "MAIN"));
  EXPECT_FALSE(DecodeBindingCall(json{{"payload", R"(["a"])"}}, "__tv", s, "MAIN"));
}

// The first string becomes Name, the others become Args in order, and SessionId comes from the
// session.
TEST_F(BindingCallTest, SplitsNameAndArguments) {
  auto call = DecodeBindingCall(Params(R"(["Ext.DownloadFile","http://x/f","f.bin"])"), "__tv",
                                Session("S1", "MAIN"), "MAIN");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Message.Name, "Ext.DownloadFile");
  EXPECT_THAT(call->Message.Args, ElementsAreArray({"http://x/f", "f.bin"}));
  EXPECT_EQ(call->Context.SessionId, "S1");
}

// IsMainFrame follows the resolved frame compared with the main frame id argument, not with the
// session's root. For example, context 9 resolves to "MAIN" and counts as main even with root
// "OOPIF". An id the map lacks falls back to the root. Ids that are not integers or do not fit an
// int become 0. One such id is 4294967303, which is 2^32+7 and would hit context 7 if cut to 32
// bits.
TEST_F(BindingCallTest, FindsTheFrameOfTheCallingContext) {
  struct Case {
    const char* Label;
    json ContextId;
    bool Known;
    std::string Root;
    int WantContext;
    std::string WantFrame;
    bool WantMain;
  };
  const Case cases[] = {
      {"reported context", 7, true, "MAIN", 7, "child-frame", false},
      {"reported main frame context", 9, true, "OOPIF", 9, "MAIN", true},
      {"unreported context: the session's root", 42, true, "MAIN", 42, "MAIN", true},
      {"context reported without frame: the root", 8, true, "OOPIF", 8, "OOPIF", false},
      {"unknown session: no frame", 7, false, "MAIN", 7, "", false},
      {"missing id", nullptr, true, "MAIN", 0, "MAIN", true},
      {"fractional id", 7.5, true, "MAIN", 0, "MAIN", true},
      {"id beyond int", 1e12, true, "MAIN", 0, "MAIN", true},
      {"large unsigned id", 4294967303ull, true, "MAIN", 0, "MAIN", true},
      {"negative id", -3, true, "MAIN", -3, "MAIN", true},
      {"string id", "7", true, "MAIN", 0, "MAIN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case starts from a known session and then overrides Known.
    BindingSession s = Session("S2", c.Root);
    s.Known = c.Known;
    // The last argument, "MAIN", is the main frame id against which IsMainFrame is decided.
    auto call = DecodeBindingCall(Params(R"(["Tok.Dump"])", c.ContextId), "__tv", s, "MAIN");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->Context.ContextId, c.WantContext);
    EXPECT_EQ(call->Context.FrameId, c.WantFrame);
    EXPECT_EQ(call->Context.IsMainFrame, c.WantMain);
  }
}

}  // namespace
}  // namespace tolvanek
