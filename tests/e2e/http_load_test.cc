// Many sessions calling tools at once over HTTP, each on its own keep-alive connection.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/http_wire.h"

namespace larkhold::testing {
namespace {

constexpr int kSessions = 50;
constexpr int kCallsPerSession = 100;

struct Tally {
  std::atomic<int> answered{0};
  std::atomic<int> added{0};      // adds that stored a new item
  std::atomic<int> add_errors{0};  // adds answered with an error result (a busy database)
  std::vector<std::string> failures;  // anything else; guarded by mu
  std::mutex mu;
  void fail(std::string what) {
    std::scoped_lock lock(mu);
    if (failures.size() < 10) failures.push_back(std::move(what));
  }
};

// One tools/call on the connection; the JSON-RPC message of its only event, or null.
nlohmann::json call(WireConnection& conn, const std::string& session, int id,
                    const nlohmann::json& params) {
  const nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
  if (!conn.send(httpRequest("POST", "/mcp", mcpHeaders("T", session), request.dump()))) return nullptr;
  auto reply = readReply(conn);
  if (!reply || reply->status != 200 || reply->events.size() != 1) return nullptr;
  return nlohmann::json::parse(eventData(reply->events[0]), nullptr, false);
}

TEST(HttpLoadTest, FiftySessionsOfAHundredCallsEach) {
  HttpServerProcess server;
  ASSERT_TRUE(server.ready());
  Tally tally;
  std::vector<std::thread> clients;
  for (int s = 0; s < kSessions; ++s) {
    clients.emplace_back([&, s] {
      const std::string session = server.openSession();
      if (session.empty()) return tally.fail("no session");
      WireConnection conn(server.port());
      for (int i = 0; i < kCallsPerSession; ++i) {
        const bool add = i % 2 == 0;
        const nlohmann::json params =
            add ? nlohmann::json{{"name", "knowledge_add_text"},
                                 {"arguments", {{"title", "load " + std::to_string(s) + "/" + std::to_string(i)},
                                                {"text", "loadword" + std::to_string(s) + " body " + std::to_string(i)}}}}
                : nlohmann::json{{"name", "knowledge_search"},
                                 {"arguments", {{"query", "loadword" + std::to_string(s)}}}};
        const nlohmann::json reply = call(conn, session, i, params);
        if (!reply.is_object() || reply.value("id", -1) != i || !reply.contains("result")) {
          return tally.fail("session " + std::to_string(s) + " call " + std::to_string(i) + ": " + reply.dump());
        }
        ++tally.answered;
        const auto& result = reply["result"];
        if (result.value("isError", false)) {
          // Writers that meet fail at once by design; reads never should.
          if (add) ++tally.add_errors;
          else tally.fail("search failed: " + result.dump());
          continue;
        }
        if (add && !result["structuredContent"].value("already_exists", true)) ++tally.added;
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_TRUE(tally.failures.empty()) << tally.failures.front();
  EXPECT_EQ(tally.answered.load(), kSessions * kCallsPerSession);
  EXPECT_EQ(tally.added.load() + tally.add_errors.load(), kSessions * kCallsPerSession / 2);

  // Every add that said it stored an item did.
  const std::string session = server.openSession();
  WireConnection conn(server.port());
  const nlohmann::json stats = call(conn, session, 1, {{"name", "knowledge_stats"}});
  ASSERT_TRUE(stats.is_object()) << stats.dump();
  EXPECT_EQ(stats["result"]["structuredContent"]["text_items"], tally.added.load()) << stats.dump();
  RecordProperty("busy_adds", tally.add_errors.load());
}

}  // namespace
}  // namespace larkhold::testing
