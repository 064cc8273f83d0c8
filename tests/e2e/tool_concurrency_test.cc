// Tool calls at the same time through the real binary: equal adds from one session and from
// two processes on one file, distinct adds that must all land, and a running search that a
// client cancels.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "e2e/tool_session.h"
#include "support/temp_dir.h"

namespace larkhold::testing {
namespace {

// Collects the distinct ids named by successful add replies and how many of those replies reported
// a new row.
struct AddOutcome {
  std::set<int64_t> ids;
  int created = 0;  // replies with already_exists false
};

// Replies without an id are skipped. successOf already fails the test for a reply that did not
// succeed and returns an empty object, which has no id.
AddOutcome outcomeOf(const std::vector<nlohmann::json>& replies) {
  AddOutcome outcome;
  for (const auto& reply : replies) {
    const nlohmann::json out = successOf(reply);
    if (!out.contains("id")) continue;
    outcome.ids.insert(out["id"].get<int64_t>());
    if (out["already_exists"] == false) ++outcome.created;
  }
  return outcome;
}

nlohmann::json statsOf(ToolSession& session) { return session.structured("knowledge_stats", "{}"); }

struct EqualAdd {
  const char* name;
  const char* tool;
  const char* arguments;
  const char* count_key;
};
// Each case pairs an add tool with fixed arguments and the stats key that counts that tool's rows.
const EqualAdd kEqualAdds[] = {
    {"texts", "knowledge_add_text", R"({"title":"t","text":"one and the same"})", "text_items"},
    {"facts", "knowledge_add_fact", R"({"subject":"s","predicate":"p","value":"v"})", "facts"},
};

// Forty identical adds go out in one write to one server. All replies must name id 1, and exactly
// one may report a new row, so adds handled concurrently must still deduplicate.
TEST(ToolConcurrencyTest, EqualAddsFromOneSessionStoreOneRow) {
  for (const EqualAdd& c : kEqualAdds) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ToolSession session(dir.path());
    const std::vector<nlohmann::json> replies =
        session.pipeline(c.tool, std::vector<std::string>(40, c.arguments));
    ASSERT_EQ(replies.size(), 40u);
    const AddOutcome outcome = outcomeOf(replies);
    EXPECT_EQ(outcome.ids, std::set<int64_t>{1});
    EXPECT_EQ(outcome.created, 1);
    EXPECT_EQ(statsOf(session)[c.count_key], 1);
  }
}

// Both processes send 40 equal adds before either is read, so 80 adds race across two processes on
// one file. The result must still be one row.
TEST(ToolConcurrencyTest, EqualAddsFromTwoProcessesStoreOneRow) {
  for (const EqualAdd& c : kEqualAdds) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ToolSession first(dir.path());
    ToolSession second(dir.path());
    const std::vector<std::string> arguments(40, c.arguments);
    first.sendAll(c.tool, arguments);
    second.sendAll(c.tool, arguments);
    std::vector<nlohmann::json> replies = first.collect(arguments.size());
    for (auto& reply : second.collect(arguments.size())) replies.push_back(std::move(reply));
    ASSERT_EQ(replies.size(), 80u);
    const AddOutcome outcome = outcomeOf(replies);
    EXPECT_EQ(outcome.ids, std::set<int64_t>{1});
    EXPECT_EQ(outcome.created, 1);
    EXPECT_EQ(statsOf(first)[c.count_key], 1);
  }
}

// Each process sends 60 distinct texts, then 40 distinct facts, using request ids 1 to 100. All
// 200 adds must create rows with distinct ids, giving 120 texts and 80 facts, and both full-text
// indexes must pass their check once the servers exit.
TEST(ToolConcurrencyTest, DistinctAddsFromTwoProcessesAllLand) {
  TempDir dir;
  ToolSession first(dir.path());
  ToolSession second(dir.path());
  auto texts = [](const char* who) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 60; ++i) {
      arguments.push_back(std::string(R"({"title":"t","text":")") + who + " text " +
                          std::to_string(i) + "\"}");
    }
    return arguments;
  };
  auto facts = [](const char* who) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 40; ++i) {
      arguments.push_back(std::string(R"({"subject":")") + who +
                          R"(","predicate":"has","value":")" + std::to_string(i) + "\"}");
    }
    return arguments;
  };
  first.sendAll("knowledge_add_text", texts("first"));
  second.sendAll("knowledge_add_text", texts("second"));
  first.sendAll("knowledge_add_fact", facts("first"));
  second.sendAll("knowledge_add_fact", facts("second"));
  std::vector<nlohmann::json> replies = first.collect(100);
  for (auto& reply : second.collect(100)) replies.push_back(std::move(reply));
  ASSERT_EQ(replies.size(), 200u);

  std::set<int64_t> text_ids;
  std::set<int64_t> fact_ids;
  int created = 0;
  for (const auto& reply : replies) {
    const nlohmann::json out = successOf(reply);
    // The default of true skips any reply without already_exists, so such a reply is never counted
    // as created.
    if (out.value("already_exists", true)) continue;
    ++created;
    // Each session numbers its calls from 1, texts first, so the request id tells the tool.
    (reply["id"].get<int64_t>() <= 60 ? text_ids : fact_ids).insert(out["id"].get<int64_t>());
  }
  EXPECT_EQ(created, 200);
  EXPECT_EQ(text_ids.size(), 120u);
  EXPECT_EQ(fact_ids.size(), 80u);
  const nlohmann::json stats = statsOf(second);
  EXPECT_EQ(stats["text_items"], 120);
  EXPECT_EQ(stats["facts"], 80);
  EXPECT_EQ(first.close(), 0);
  EXPECT_EQ(second.close(), 0);
  // The check runs after both close() calls, so neither server is still writing to the file.
  EXPECT_EQ(ftsIntegrity(dir.file("knowledge.db")), "ok");
}

// Stores `rows` text items straight into the file in one transaction; the triggers index
// them. Every item holds the words common, shared and words.
void fillTexts(const std::string& path, int rows) {
  // Opens the file directly with SQLite. The knowledge_text table must already exist.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // One transaction for all rows keeps 200000 inserts fast enough for the test.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO knowledge_text(title,content,source,tags,created_at,"
                               "updated_at) VALUES('bulk',?,'','','2026-01-01T00:00:00Z',"
                               "'2026-01-01T00:00:00Z')",
                               -1, &insert, nullptr),
            SQLITE_OK);
  for (int i = 0; i < rows; ++i) {
    const std::string content = "common shared words number " + std::to_string(i);
    // SQLITE_TRANSIENT makes SQLite copy the text, since `content` is rebuilt on every pass.
    sqlite3_bind_text(insert, 1, content.data(), static_cast<int>(content.size()),
                      SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // The statement must be reset before it can be bound and stepped again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A first session is started and closed only to create the schema, which fillTexts needs before it
// writes rows itself.
TEST(ToolConcurrencyTest, CancelledSearchAnswersAndTheSessionGoesOn) {
  TempDir dir;
  {
    ToolSession schema(dir.path());
    ASSERT_EQ(schema.close(), 0);
  }
  constexpr int kRows = 200000;
  fillTexts(dir.file("knowledge.db"), kRows);

  ToolSession session(dir.path());
  // Every row matches, so FTS5 scores all of them before the first row comes back; the cancel
  // follows in the same write and arrives while the statement runs, or before it starts.
  const int64_t id = session.nextId();
  session.child().write(
      toolCall(id, "knowledge_search", R"({"query":"common shared words","limit":50})") +
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
      std::to_string(id) +
      R"(,"reason":"user"}})"
      "\n");
  const std::string prefix = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",";
  const std::string line =
      session.child().readLine(std::chrono::seconds(60)).value_or("(no reply)");
  // Two replies are accepted: the cancel seen as a tool error result, or as a JSON-RPC error with
  // code 0. Both carry "context canceled".
  EXPECT_TRUE(line == prefix + R"("result":)" + errorResult("context canceled") + "}" ||
              line == prefix + R"("error":{"code":0,"message":"context canceled"}})")
      << line;

  // The interrupted connection serves later calls as usual.
  const nlohmann::json hits = session.structured("knowledge_search", R"({"query":"number 7"})");
  EXPECT_EQ(hits["results"].size(), 5u);
  EXPECT_EQ(statsOf(session)["text_items"], kRows);
  // The next text id must be kRows + 1 = 200001. The bulk rows took ids 1 to 200000, and the
  // cancelled search added no row.
  EXPECT_EQ(session.call("knowledge_add_text", R"({"title":"t","text":"after the cancel"})"),
            okResult(R"({"already_exists":false,"id":)" + std::to_string(kRows + 1) + "}"));
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace larkhold::testing
