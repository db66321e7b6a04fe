// The protocol layers without a browser: a pipe pair stands in for it.
#include "platform/cdp_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace tolvanek {
namespace {

using nlohmann::json;

// The far end of the pipes, played by the test: it writes what the browser
// would send and reads what the connection sent.
struct FakeBrowserPipes {
  UniqueFd toUsRead, toUsWrite;      // browser -> us
  UniqueFd fromUsRead, fromUsWrite;  // us -> browser
  FakeBrowserPipes() {
    int a[2], b[2];
    EXPECT_EQ(pipe2(a, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(b, O_CLOEXEC), 0);
    toUsRead.Reset(a[0]);
    toUsWrite.Reset(a[1]);
    fromUsRead.Reset(b[0]);
    fromUsWrite.Reset(b[1]);
    fcntl(fromUsRead.Get(), F_SETFL, O_NONBLOCK);
  }
  void Write(std::string_view bytes) {
    ASSERT_EQ(write(toUsWrite.Get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void WriteMessage(const json& message) { Write(message.dump() + std::string(1, '\0')); }
  // Everything the connection has written so far, split at the terminators.
  std::vector<json> ReadSent() {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fromUsRead.Get(), buffer, sizeof buffer)) > 0) pending.append(buffer, n);
    std::vector<json> out;
    size_t end;
    while ((end = pending.find('\0')) != std::string::npos) {
      out.push_back(json::parse(pending.substr(0, end)));
      pending.erase(0, end + 1);
    }
    return out;
  }
  std::string pending;
};

// Runs the loop until `done` holds or `ms` have passed.
template <typename Pred>
bool RunUntil(EventLoop& loop, Pred done, int ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    // A loop that ran out of work stops; later posts must still run.
    if (loop.Context().stopped()) loop.Context().restart();
    loop.RunFor(10);
  }
  return done();
}

// ---- Framing ----

struct FramingCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class PipeTransportFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(PipeTransportFraming, DeliversWholeMessagesWhateverTheChunking) {
  const FramingCase& c = GetParam();
  EventLoop loop;
  FakeBrowserPipes pipes;
  PipeTransport transport(loop.Context(), std::move(pipes.toUsRead), std::move(pipes.fromUsWrite));
  std::vector<std::string> got;
  transport.OnMessage = [&](std::string m) { got.push_back(std::move(m)); };
  transport.Start();
  for (const auto& w : c.writes) {
    pipes.Write(w);
    loop.RunFor(20);  // let each chunk arrive on its own
  }
  RunUntil(
      loop, [&] { return got.size() >= c.expected.size(); }, 1000);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, PipeTransportFraming,
    ::testing::Values(
        FramingCase{"one_per_write",
                    {std::string("{\"a\":1}\0", 8), std::string("{}\0", 3)},
                    {"{\"a\":1}", "{}"}},
        FramingCase{"merged", {std::string("one\0two\0three\0", 14)}, {"one", "two", "three"}},
        FramingCase{"split_inside",
                    {"ab", "cd", std::string("e\0f", 3), std::string("g\0", 2)},
                    {"abcde", "fg"}},
        FramingCase{"split_at_terminator",
                    {"abc", std::string("\0", 1), "def", std::string("\0", 1)},
                    {"abc", "def"}},
        FramingCase{"empty_frames_kept", {std::string("\0x\0\0", 4)}, {"", "x", ""}},
        FramingCase{"unterminated_tail_waits", {std::string("done\0partial", 12)}, {"done"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipeTransport, ReassemblesAMessageLargerThanTheReadChunk) {
  EventLoop loop;
  FakeBrowserPipes pipes;
  PipeTransport transport(loop.Context(), std::move(pipes.toUsRead), std::move(pipes.fromUsWrite));
  std::vector<std::string> got;
  transport.OnMessage = [&](std::string m) { got.push_back(std::move(m)); };
  transport.Start();
  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 7919) big[i] = static_cast<char>('a' + i % 26);
  // The pipe holds only 64 KiB: write from the loop while the reader drains it.
  size_t written = 0;
  std::string stream = big + std::string(1, '\0') + "after" + std::string(1, '\0');
  fcntl(pipes.toUsWrite.Get(), F_SETFL, O_NONBLOCK);
  RunUntil(
      loop,
      [&] {
        if (written < stream.size()) {
          ssize_t n =
              write(pipes.toUsWrite.Get(), stream.data() + written, stream.size() - written);
          if (n > 0) written += static_cast<size_t>(n);
        }
        return got.size() == 2;
      },
      10000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0] == big);
  EXPECT_EQ(got[1], "after");
}

TEST(PipeTransport, ReportsTheOtherSideClosingOnceAndDropsLaterSends) {
  EventLoop loop;
  FakeBrowserPipes pipes;
  PipeTransport transport(loop.Context(), std::move(pipes.toUsRead), std::move(pipes.fromUsWrite));
  int closed = 0;
  std::string reason;
  transport.OnClosed = [&](const std::string& r) {
    ++closed;
    reason = r;
  };
  transport.Start();
  pipes.toUsWrite.Reset();
  ASSERT_TRUE(RunUntil(loop, [&] { return closed > 0; }));
  loop.RunFor(50);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(transport.IsOpen());
  transport.Send("ignored");
  transport.Close();  // closing again is harmless
  EXPECT_EQ(closed, 1);
}

TEST(PipeTransport, AWriteToAVanishedReaderClosesInsteadOfKillingTheProcess) {
  EventLoop loop;
  FakeBrowserPipes pipes;
  PipeTransport transport(loop.Context(), std::move(pipes.toUsRead), std::move(pipes.fromUsWrite));
  int closed = 0;
  transport.OnClosed = [&](const std::string&) { ++closed; };
  transport.Start();
  pipes.fromUsRead.Reset();
  transport.Send("nobody listens");
  EXPECT_TRUE(RunUntil(loop, [&] { return closed == 1; }));
}

// ---- Commands, replies, events ----

class CdpConnectionTest : public ::testing::Test {
 protected:
  CdpConnectionTest()
      : connection(loop.Context(), std::move(pipes.toUsRead), std::move(pipes.fromUsWrite)) {
    connection.Start();
  }
  EventLoop loop;
  FakeBrowserPipes pipes;
  CdpConnection connection;
};

TEST_F(CdpConnectionTest, SendsIdMethodParamsAndSessionAsOneTerminatedMessage) {
  int browserId = connection.Send("Browser.getVersion");
  int pageId = connection.Send("Runtime.evaluate", {{"expression", "1+1"}}, nullptr, "S1");
  loop.RunFor(50);
  auto sent = pipes.ReadSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(
      sent[0],
      json({{"id", browserId}, {"method", "Browser.getVersion"}, {"params", json::object()}}));
  EXPECT_EQ(sent[1], json({{"id", pageId},
                           {"method", "Runtime.evaluate"},
                           {"params", {{"expression", "1+1"}}},
                           {"sessionId", "S1"}}));
  EXPECT_NE(browserId, pageId);
}

TEST_F(CdpConnectionTest, MatchesRepliesToTheirCommandsInAnyOrder) {
  std::vector<std::string> log;
  int first = connection.Send("A.first", {}, [&](const CdpReply& r) {
    log.push_back("first:" + std::string(r.Ok ? "ok:" : "err:") + r.Result.dump() + r.Error);
  });
  int second = connection.Send("A.second", {}, [&](const CdpReply& r) {
    log.push_back("second:" + std::string(r.Ok ? "ok:" : "err:") + r.Result.dump() + r.Error);
  });
  pipes.WriteMessage({{"id", second}, {"error", {{"code", -32601}, {"message", "not found"}}}});
  pipes.WriteMessage({{"id", 9999}, {"result", {{"stray", true}}}});  // nobody asked
  pipes.WriteMessage({{"id", first}, {"result", {{"value", 7}}}});
  ASSERT_TRUE(RunUntil(loop, [&] { return log.size() == 2; }));
  EXPECT_EQ(log[0], "second:err:nullnot found");
  EXPECT_EQ(log[1], "first:ok:{\"value\":7}");
  EXPECT_EQ(connection.PendingCount(), 0u);
}

TEST_F(CdpConnectionTest, RoutesEventsToTheHandlerOfTheirSession) {
  std::vector<std::string> log;
  auto record = [&](const std::string& who) {
    return [&log, who](const std::string& method, const json& params) {
      log.push_back(who + " " + method + " " + params.dump());
    };
  };
  connection.SetEventHandler("", record("browser"));
  connection.SetEventHandler("S1", record("s1"));
  connection.SetEventHandler("S2", record("s2"));
  pipes.WriteMessage(
      {{"method", "Page.loadEventFired"}, {"params", {{"t", 1}}}, {"sessionId", "S1"}});
  pipes.WriteMessage({{"method", "Target.targetCreated"}, {"params", {{"t", 2}}}});
  pipes.WriteMessage(
      {{"method", "Page.loadEventFired"}, {"params", {{"t", 3}}}, {"sessionId", "S9"}});
  pipes.Write(std::string("not json at all\0", 16));
  pipes.WriteMessage({{"method", "Runtime.bindingCalled"}, {"sessionId", "S2"}});  // no params
  ASSERT_TRUE(RunUntil(loop, [&] { return log.size() == 3; }));
  loop.RunFor(30);
  EXPECT_EQ(log, (std::vector<std::string>{"s1 Page.loadEventFired {\"t\":1}",
                                           "browser Target.targetCreated {\"t\":2}",
                                           "s2 Runtime.bindingCalled {}"}));

  connection.RemoveEventHandler("S1");
  pipes.WriteMessage(
      {{"method", "Page.loadEventFired"}, {"params", json::object()}, {"sessionId", "S1"}});
  loop.RunFor(50);
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(CdpConnectionTest, AMessageItsHandlerCannotReadIsDroppedNotFatal) {
  std::vector<std::string> seen;
  connection.SetEventHandler("", [&](const std::string& method, const json& params) {
    seen.push_back(method);
    (void)params.at("frame").at("id").get<std::string>();  // throws on a bad shape
  });
  int id = connection.Send("A.one", {}, [&](const CdpReply& r) {
    seen.push_back("reply");
    (void)r.Result.at("missing").get<int>();
  });
  pipes.WriteMessage({{"method", "Page.frameNavigated"}, {"params", {{"frame", 5}}}});
  pipes.WriteMessage({{"id", id}, {"result", json::object()}});
  pipes.WriteMessage({{"method", "Page.frameNavigated"}, {"params", {{"frame", {{"id", "F"}}}}}});
  ASSERT_TRUE(RunUntil(loop, [&] { return seen.size() == 3; }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Page.frameNavigated", "reply", "Page.frameNavigated"}));
  EXPECT_TRUE(connection.IsOpen());
}

TEST_F(CdpConnectionTest, PendingCommandsFailWhenTheBrowserClosesThePipe) {
  std::vector<std::string> errors;
  int closedCalls = 0;
  connection.OnClosed = [&](const std::string&) {
    ++closedCalls;
    // By now every pending command has had its answer.
    EXPECT_EQ(errors.size(), 2u);
  };
  connection.Send("A.one", {}, [&](const CdpReply& r) {
    EXPECT_FALSE(r.Ok);
    errors.push_back(r.Error);
  });
  connection.Send("A.two", {}, [&](const CdpReply& r) {
    EXPECT_FALSE(r.Ok);
    errors.push_back(r.Error);
  });
  pipes.toUsWrite.Reset();
  ASSERT_TRUE(RunUntil(loop, [&] { return closedCalls == 1; }));
  EXPECT_EQ(errors.size(), 2u);
  for (const auto& e : errors) EXPECT_FALSE(e.empty());

  bool late = false;
  connection.Send("A.late", {}, [&](const CdpReply& r) {
    EXPECT_FALSE(r.Ok);
    late = true;
  });
  EXPECT_FALSE(late) << "the error must come later, not inside Send";
  EXPECT_TRUE(RunUntil(loop, [&] { return late; }));
  EXPECT_EQ(closedCalls, 1);
}

TEST_F(CdpConnectionTest, ClosingOurselvesFailsPendingCommandsWithoutOnClosed) {
  int closedCalls = 0;
  connection.OnClosed = [&](const std::string&) { ++closedCalls; };
  bool failed = false;
  connection.Send("A.one", {}, [&](const CdpReply& r) { failed = !r.Ok; });
  connection.Close();
  EXPECT_TRUE(failed);
  connection.Close();
  loop.RunFor(30);
  EXPECT_EQ(closedCalls, 0);
}

TEST(CdpConnection, AReplyHandlerMayDestroyTheConnectionMidChunk) {
  EventLoop loop;
  FakeBrowserPipes pipes;
  auto connection = std::make_unique<CdpConnection>(loop.Context(), std::move(pipes.toUsRead),
                                                    std::move(pipes.fromUsWrite));
  connection->Start();
  int events = 0;
  connection->SetEventHandler("", [&](const std::string&, const json&) { ++events; });
  bool called = false;
  int id = connection->Send("A.one", {}, [&](const CdpReply&) {
    called = true;
    connection.reset();
  });
  // The reply and an event arrive in one read.
  pipes.Write(json({{"id", id}, {"result", json::object()}}).dump() + std::string(1, '\0') +
              json({{"method", "After.reply"}}).dump() + std::string(1, '\0'));
  EXPECT_TRUE(RunUntil(loop, [&] { return called; }));
  loop.RunFor(30);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace tolvanek
