// What a client was told is stored stays stored: the server is killed without warning after
// its answers and started again on the same file.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "e2e/tool_session.h"
#include "support/temp_dir.h"

namespace larkhold::testing {
namespace {

// A `std::set` iterates in ascending order, matching the ORDER BY id queries below; ids are joined
// with '|' so a set can be compared with the multi-row output of `querySqlite` as a single string.
std::string joined(const std::set<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) {
    if (!out.empty()) out += '|';
    out += std::to_string(id);
  }
  return out;
}

TEST(DurabilityTest, AnsweredWritesSurviveSigkill) {
  constexpr int kTexts = 150;
  constexpr int kFacts = 50;
  TempDir dir;
  const std::string db_file = dir.file("knowledge.db");
  std::map<int, int64_t> text_ids;  // by the number in the text's word w<n>
  std::set<int64_t> fact_ids;
  {
    ToolSession server(dir.path());
    std::vector<std::string> text_calls;
    for (int i = 0; i < kTexts; ++i) {
      text_calls.push_back(R"({"title":"t","text":"durable item w)" + std::to_string(i) + "\"}");
    }
    std::vector<std::string> fact_calls;
    for (int i = 0; i < kFacts; ++i) {
      fact_calls.push_back(R"({"subject":"durable","predicate":"p","value":"f)" +
                           std::to_string(i) + "\"}");
    }
    // All requests are sent before any reply is read. Replies are matched by their call id, not by
    // arrival order.
    server.sendAll("knowledge_add_text", text_calls);
    server.sendAll("knowledge_add_fact", fact_calls);
    const std::vector<nlohmann::json> added = server.collect(kTexts + kFacts);
    ASSERT_EQ(added.size(), size_t{kTexts + kFacts});
    for (const auto& reply : added) {
      const nlohmann::json out = successOf(reply);
      // The default is true, so a reply without the field also fails.
      EXPECT_EQ(out.value("already_exists", true), false) << reply.dump();
      // Calls are numbered from 1, the texts first and in the order of their words.
      const int64_t call = reply["id"].get<int64_t>();
      const int64_t id = out.value("id", int64_t{0});
      // Calls 1 to 150 are the texts, so call 1 maps to w0 and call 150 to w149; later calls are
      // facts.
      if (call <= kTexts)
        text_ids[static_cast<int>(call - 1)] = id;
      else
        fact_ids.insert(id);
    }
    // Equal counts also show that every returned id is distinct.
    ASSERT_EQ(text_ids.size(), size_t{kTexts});
    ASSERT_EQ(fact_ids.size(), size_t{kFacts});

    // Then remove the items of w0 to w9 and rewrite those of w10 to w19.
    std::vector<std::string> changes;
    for (int i = 0; i < 10; ++i) {
      changes.push_back(R"({"kind":"text","id":)" + std::to_string(text_ids[i]) + "}");
    }
    server.sendAll("knowledge_delete", changes);
    changes.clear();
    for (int i = 10; i < 20; ++i) {
      changes.push_back(R"({"id":)" + std::to_string(text_ids[i]) + R"(,"content":"rewritten r)" +
                        std::to_string(i) + "\"}");
    }
    server.sendAll("knowledge_update", changes);
    const std::vector<nlohmann::json> changed = server.collect(20);
    ASSERT_EQ(changed.size(), 20u);
    for (const auto& reply : changed) {
      const nlohmann::json out = successOf(reply);
      // Both fields default to false, so each of the 20 replies must confirm its change
      // explicitly.
      EXPECT_TRUE(out.value("deleted", false) || out.value("updated", false)) << reply.dump();
    }
    // The kill comes right after the last reply, giving the server no chance to shut down. `wait`
    // reports death by signal as 128 plus the signal number.
    server.child().kill(SIGKILL);
    ASSERT_EQ(server.child().wait(), 128 + SIGKILL);
  }

  {
    ToolSession server(dir.path());
    const nlohmann::json stats = server.structured("knowledge_stats", "{}");
    // 150 texts minus the 10 deleted leaves 140.
    EXPECT_EQ(stats["text_items"], kTexts - 10);
    EXPECT_EQ(stats["facts"], kFacts);
    // Each entry by its own word: removed and rewritten ones no longer by the old word.
    for (const auto& [n, id] : text_ids) {
      SCOPED_TRACE(::testing::Message() << "w" << n);
      const std::string word = std::to_string(n);
      const nlohmann::json old_word =
          server.structured("knowledge_search", R"({"query":"w)" + word + "\"}")["results"];
      const nlohmann::json new_word =
          server.structured("knowledge_search", R"({"query":"r)" + word + "\"}")["results"];
      if (n < 10) {
        EXPECT_EQ(old_word.size() + new_word.size(), 0u);
      } else if (n < 20) {
        EXPECT_EQ(old_word.size(), 0u);
        ASSERT_EQ(new_word.size(), 1u);
        EXPECT_EQ(new_word[0]["id"], id);
      } else {
        ASSERT_EQ(old_word.size(), 1u);
        EXPECT_EQ(old_word[0]["id"], id);
      }
    }
    for (int i = 0; i < kFacts; ++i) {
      EXPECT_EQ(server
                    .structured("knowledge_search",
                                R"({"query":"f)" + std::to_string(i) + "\"}")["results"]
                    .size(),
                1u);
    }
    // Ends the second session cleanly before the file is inspected directly.
    EXPECT_EQ(server.close(), 0);
  }
  std::set<int64_t> kept;
  for (const auto& [n, id] : text_ids) {
    if (n >= 10) kept.insert(id);
  }
  // The file itself must hold only the texts for n of 10 and above, plus every fact.
  EXPECT_EQ(querySqlite(db_file, "SELECT id FROM knowledge_text ORDER BY id"), joined(kept));
  EXPECT_EQ(querySqlite(db_file, "SELECT id FROM knowledge_fact ORDER BY id"), joined(fact_ids));
  // The full-text index must agree with its tables, and SQLite's own check must pass.
  EXPECT_EQ(ftsIntegrity(db_file), "ok");
  EXPECT_EQ(querySqlite(db_file, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace larkhold::testing
