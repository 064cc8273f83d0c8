/*
 * Drives a Session through parsed JSON-RPC messages, with a WorkerPool running tool calls and an
 * Inbox collecting the replies. Each test sends initialize first, so messages[0] is that reply and
 * later replies follow it. Cancellation is tested twice: once on a call already running, which
 * stops through its stop_token, and once on a request still queued behind a busy worker. waitIdle
 * is called before the replies are read, so the inbox holds every answer.
 */
#include "mcp/session.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace larkhold::mcp {
namespace {

// Collects what the session sends, and lets a test wait for a reply.
class Inbox {
 public:
  Session::Outbox outbox() {
    // The outbox may be called from worker threads, so appends happen under the mutex and wake any
    // waiter.
    return [this](std::string message, const RequestId&) {
      std::scoped_lock lock(mu_);
      messages_.push_back(std::move(message));
      cv_.notify_all();
    };
  }
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock lock(mu_);
    // The wait gives up after ten seconds and returns whatever has arrived, so a missing reply
    // fails the size check instead of hanging the test.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

Message parse(const std::string& text) { return parseMessage(Json::parse(text)).value(); }

const char kInitialize[] = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";

// A tool that blocks until its call is cancelled, then answers with the cancellation.
Tool blockingTool(std::promise<void>& started) {
  Tool tool;
  tool.name = "block";
  tool.input_schema = OrderedJson::parse(R"({"type":"object"})");
  // set_value tells the test that the handler has started. A promise can be set only once, so each
  // promise serves a single call.
  tool.handler = [&started](const std::stop_token& stop, const ToolCall&) -> util::Result<std::string> {
    started.set_value();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so this wait returns only when the call's stop token is
    // requested.
    cv.wait(lock, stop, [] { return false; });
    return std::string(R"({"content":[{"type":"text","text":"context canceled"}],"isError":true})");
  };
  return tool;
}

TEST(SessionTest, CancelledNotificationStopsTheRunningCall) {
  Server server("s", "1");
  std::promise<void> started;
  ASSERT_TRUE(server.addTool(blockingTool(started)));
  WorkerPool pool;
  Inbox inbox;
  auto session = Session::create(server, pool, inbox.outbox());
  session->receive(parse(kInitialize));
  session->receive(parse(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"block"}})"));
  // Waiting for the start makes sure the cancellation reaches a running handler, not a queued one.
  started.get_future().wait();
  // requestId "c" matches the call's string id, and the reply keeps that id.
  session->receive(parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})"));
  session->waitIdle();
  const auto messages = inbox.waitFor(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1],
            R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text","text":"context canceled"}],"isError":true}})");
}

TEST(SessionTest, CallCancelledBeforeItStartsGetsProtocolError) {
  Server server("s", "1");
  std::promise<void> started;
  ASSERT_TRUE(server.addTool(blockingTool(started)));
  // The pool has one worker, and the blocking call holds it.
  WorkerPool pool(1);  // one worker, so the second call waits behind the first
  Inbox inbox;
  auto session = Session::create(server, pool, inbox.outbox());
  session->receive(parse(kInitialize));
  session->receive(parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"block"}})"));
  started.get_future().wait();
  session->receive(parse(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  session->receive(parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})"));
  // cancelAll stops the blocking call so the worker is freed; without it, waitIdle would never
  // return.
  session->cancelAll();
  session->waitIdle();
  const auto messages = inbox.waitFor(3);
  ASSERT_EQ(messages.size(), 3u);
  // The ping got no result. Its cancellation arrived before any worker took it, so it answers with
  // an error that carries code 0 and the cancellation text. It is expected third, after call 1's
  // reply.
  EXPECT_EQ(messages[2], R"({"jsonrpc":"2.0","id":2,"error":{"code":0,"message":"context canceled"}})");
}

TEST(SessionTest, ToolsListPagesAfterACursor) {
  Server server("s", "1");
  // The tools are added as b, a, c, but they are listed by name as a, b, c.
  for (const char* name : {"b", "a", "c"}) {
    Tool tool;
    tool.name = name;
    tool.description = "d";
    tool.input_schema = OrderedJson::parse(R"({"type":"object"})");
    tool.handler = [](const std::stop_token&, const ToolCall&) { return util::Result<std::string>("{}"); };
    ASSERT_TRUE(server.addTool(tool));
  }
  WorkerPool pool;
  Inbox inbox;
  auto session = Session::create(server, pool, inbox.outbox());
  session->receive(parse(kInitialize));
  // "YQ==" names tool "a": the page starts after it.
  session->receive(parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"YQ=="}})"));
  session->waitIdle();
  const auto messages = inbox.waitFor(2);
  ASSERT_EQ(messages.size(), 2u);
  // With a cursor after "a", the page holds b and c, and the reply has no further cursor.
  EXPECT_EQ(messages[1],
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"description":"d","inputSchema":{"type":"object"},"name":"b"},{"description":"d","inputSchema":{"type":"object"},"name":"c"}]}})");
}

}  // namespace
}  // namespace larkhold::mcp
