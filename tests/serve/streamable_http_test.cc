/*
 * Tests the streamable HTTP transport: event ids of the form "<stream>_<index>", the SSE framing
 * of one event, random 26-character ids, and, through HeldCallTest, how a POST stream behaves
 * while its request is still being served. The fixture's single tool blocks on a shared future
 * until letGo releases it, so a test can act on a stream in the middle of a call. FakeWriter
 * records every reply, start, write and end in place of a socket.
 */
#include "mcp/streamable_http.h"

#include <gtest/gtest.h>

#include <future>

#include "serve/fake_writer.h"

namespace larkhold::mcp {
namespace {

using testing::FakeWriter;

// The id is split at its last underscore, so a stream name may itself contain underscores; the
// index must be plain decimal digits that fit in uint64_t, with no sign or blank.
TEST(StreamableHttpTest, ParsesEventIds) {
  struct Case {
    const char* name;
    std::string_view text;
    bool ok;
    std::string stream;
    uint64_t index;
  };
  const Case kCases[] = {
      {"standalone", "_0", true, "", 0},
      {"post stream", "ABC_12", true, "ABC", 12},
      {"last underscore splits", "a_b_3", true, "a_b", 3},
      {"no underscore", "12", false, "", 0},
      {"no number", "ABC_", false, "", 0},
      {"sign", "ABC_-1", false, "", 0},
      {"plus", "ABC_+1", false, "", 0},
      {"blank", "ABC_ 1", false, "", 0},
      {"too large", "ABC_99999999999999999999", false, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto id = parseEventId(c.text);
    ASSERT_EQ(id.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(id->stream, c.stream);
    EXPECT_EQ(id->index, c.index);
  }
  EXPECT_EQ(formatEvent("S", 3, "{}"), "event: message\nid: S_3\ndata: {}\n\n");
}

TEST(StreamableHttpTest, RandomIdsUseTheBase32Alphabet) {
  const std::string a = newRandomId(), b = newRandomId();
  EXPECT_EQ(a.size(), 26u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  // Two calls giving different ids is a simple check that the ids are not fixed.
  EXPECT_NE(a, b);
}

// A server with one tool that blocks until the test lets it go, so that a POST stream can
// be caught while its request is still under way.
class HeldCallTest : public ::testing::Test {
 protected:
  HeldCallTest() : server_("larkhold", "0.1.0") {
    Tool tool;
    tool.name = "hold";
    tool.description = "waits";
    tool.input_schema = OrderedJson{{"type", "object"}};
    tool.handler = [this](const std::stop_token&, const ToolCall&) -> util::Result<std::string> {
      // The wait is bounded, so a test that never calls letGo still finishes.
      release_.wait_for(std::chrono::seconds(20));
      return std::string(R"({"content":[]})");
    };
    EXPECT_TRUE(server_.addTool(std::move(tool)));
    // release_ is assigned after addTool, which works because the handler reads it only when
    // called, and no call can come before the constructor ends.
    release_ = released_.get_future().share();
  }
  ~HeldCallTest() override { letGo(); }

  void letGo() {
    // std::promise::set_value throws if called twice, so the flag lets tests call letGo and the
    // destructor call it again.
    if (!let_go_) released_.set_value();
    let_go_ = true;
  }

  // POST without a version header, so batches are allowed.
  std::shared_ptr<FakeWriter> post(const std::string& body, const std::string& session = "") {
    auto writer = std::make_shared<FakeWriter>(body);
    serve::HttpHeaders headers = {{"Accept", "application/json, text/event-stream"}};
    if (!session.empty()) headers.emplace_back("Mcp-Session-Id", session);
    handler_.handle(writer, serve::HttpRequest{"POST", "/", headers});
    return writer;
  }
  std::shared_ptr<FakeWriter> request(const std::string& method, const std::string& session,
                                      const std::string& last_event_id = "") {
    auto writer = std::make_shared<FakeWriter>();
    serve::HttpHeaders headers = {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", session}};
    if (!last_event_id.empty()) headers.emplace_back("Last-Event-ID", last_event_id);
    handler_.handle(writer, serve::HttpRequest{method, "/", headers});
    return writer;
  }

  std::string openSession() {
    auto init = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    EXPECT_TRUE(init->waitFor(0, true));
    // The initialize exchange starts a stream whose header list carries the session id.
    const std::string start = init->log().at(0);
    const size_t at = start.find("Mcp-Session-Id: ");
    // "Mcp-Session-Id: " is 16 characters long, so the id is the 26 characters after it; "" is
    // returned when the header is absent, which makes the size check in the test fail.
    return at == std::string::npos ? "" : start.substr(at + 16, 26);
  }

  static const std::string kHoldCall;
  Server server_;
  std::promise<void> released_;
  std::shared_future<void> release_;
  bool let_go_ = false;
  // Destroyed first: the pool joins its workers, which may still be in the held call.
  WorkerPool pool_;
  // handler_ is declared after server_ and pool_, so both exist when it is built from them, and it
  // is destroyed before them.
  StreamableHttpHandler handler_{server_, pool_};
};

const std::string HeldCallTest::kHoldCall =
    R"({"jsonrpc":"2.0","id":"h","method":"tools/call","params":{"name":"hold"}})";

// The ping's reply is event 0 of the POST stream. A GET resuming from it while the POST's own
// reader is still attached is refused with 409. Once that reader goes away the same GET is
// accepted; it waits for the held call, receives event 1 and then the end, while the first reader
// gets nothing more.
TEST_F(HeldCallTest, ResumingARunningPostStreamConflictsUntilItsReaderGoes) {
  const std::string session = openSession();
  ASSERT_EQ(session.size(), 26u);
  auto running = post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)" + kHoldCall + "]", session);
  ASSERT_TRUE(running->waitFor(2));  // status and the ping's reply
  const std::string first = running->log()[1];
  ASSERT_EQ(first.rfind("write event: message\nid: ", 0), 0u);
  // The stream id is the 26 characters after "id: " in the first written event, ahead of its "_0"
  // suffix.
  const std::string stream = first.substr(first.find("id: ") + 4, 26);

  auto conflict = request("GET", session, stream + "_0");
  ASSERT_TRUE(conflict->waitFor(1));
  EXPECT_EQ(conflict->log()[0], "reply 409 Content-Type: text/plain; charset=utf-8|"
                                "X-Content-Type-Options: nosniff|\nstream ID conflicts with ongoing stream\n");

  // The POST's client goes away; its stream stays and can be resumed. Nothing is stored
  // after event 0 yet, so the status waits for the held call's reply.
  running->goAway();
  auto resumed = request("GET", session, stream + "_0");
  EXPECT_TRUE(resumed->log().empty());
  letGo();
  ASSERT_TRUE(resumed->waitFor(0, true));
  const auto log = resumed->log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "start 200 Content-Type: text/event-stream|Cache-Control: no-cache, no-transform|"
                    "Connection: keep-alive|");
  EXPECT_EQ(log[1], "write " + formatEvent(stream, 1, R"({"jsonrpc":"2.0","id":"h","result":{"content":[]}})"));
  EXPECT_EQ(log[2], "end");
  EXPECT_EQ(running->log().size(), 2u);  // the old reader got nothing more
}

// Deleting the session answers 204 with no headers, ends the standalone GET stream, and fails the
// held POST, which has not yet started a stream, with a plain 500 reply; afterwards no session
// remains.
TEST_F(HeldCallTest, DeletingTheSessionFailsAPostStreamThatHasSentNothing) {
  const std::string session = openSession();
  auto held = post(kHoldCall, session);
  auto standalone = request("GET", session);
  ASSERT_TRUE(standalone->waitFor(1));  // the standalone stream starts at once

  auto deleted = request("DELETE", session);
  ASSERT_EQ(deleted->log(), (std::vector<std::string>{"reply 204 \n"}));
  ASSERT_TRUE(held->waitFor(0, true));
  EXPECT_EQ(held->log(), (std::vector<std::string>{
                             "reply 500 Content-Type: text/plain; charset=utf-8|"
                             "X-Content-Type-Options: nosniff|\nInternal Server Error\n"}));
  ASSERT_TRUE(standalone->waitFor(0, true));
  EXPECT_EQ(standalone->log().back(), "end");
  EXPECT_EQ(handler_.sessionCount(), 0u);
  // The held call's reply, when it comes, has nowhere to go.
  letGo();
}

}  // namespace
}  // namespace larkhold::mcp
