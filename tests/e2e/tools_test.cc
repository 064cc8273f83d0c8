// The storing, changing, deleting and search tools through the real binary: exact replies,
// what each call leaves in the file, and how search follows the writes. Calls here are sent
// one at a time, so each sees the writes before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/tool_session.h"
#include "support/temp_dir.h"

namespace larkhold::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory and a ToolSession started on it, so the database file
// and the ids always start fresh.
class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() : db_file_(dir_.file("knowledge.db")), server_(dir_.path()) {}

  std::string call(std::string_view tool, std::string_view arguments) {
    return server_.call(tool, arguments);
  }
  std::string search(std::string_view arguments) { return call("knowledge_search", arguments); }
  std::string stats() { return call("knowledge_stats", "{}"); }
  // Builds the exact stats reply, with keys in sorted order. The path is resolved with
  // weakly_canonical because the reply reports the resolved database path, not the path as it was
  // joined.
  std::string statsOf(int texts, int facts) {
    return okResult(R"({"db_path":)" + jsonString(fs::weakly_canonical(db_file_).string()) +
                    R"(,"facts":)" + std::to_string(facts) + R"(,"text_items":)" +
                    std::to_string(texts) + "}");
  }
  // The kinds of a search's hits in answer order, such as "text text fact".
  std::string kinds(std::string_view arguments) {
    std::string out;
    const nlohmann::json hits = server_.structured("knowledge_search", arguments)["results"];
    for (const auto& hit : hits) {
      // A space goes before every kind but the first, so three hits give "text text fact" and no
      // hits give an empty string.
      if (!out.empty()) out += ' ';
      out += hit["kind"].get<std::string>();
    }
    return out;
  }

  // Declared first, so it is built before db_file_ and server_, whose initializers read it. It is
  // also destroyed last, so the directory outlives the session.
  TempDir dir_;
  std::string db_file_;
  ToolSession server_;
};

// Texts and facts count their ids separately, so the first item of either kind gets id 1.
const std::string kCreated1 = okResult(R"({"already_exists":false,"id":1})");

TEST_F(ToolsTest, FailedAddsStoreNothing) {
  // The title is only a no-break space, which is blank once trimmed.
  EXPECT_EQ(call("knowledge_add_text", R"({"title":"\u00a0","text":"body","tags":["t"]})"),
            errorResult("title and text are required"));
  EXPECT_EQ(
      call("knowledge_add_fact", R"({"subject":"s","predicate":"p","value":"v","confidence":2})"),
      errorResult("confidence must be between 0 and 1"));
  EXPECT_EQ(stats(), statsOf(0, 0));
  // Neither refused call left a row in the tables or in the full-text index.
  EXPECT_EQ(querySqlite(db_file_, "SELECT count(*) FROM knowledge_text_fts"), "0");
}

TEST_F(ToolsTest, TrimsUnicodeWhiteSpaceAroundValues) {
  EXPECT_EQ(
      call(
          "knowledge_add_text",
          R"({"title":"\u00a0 Note\u3000","text":"\u3000hello\u00a0 world\n","source":" chat\u2003","tags":[" a ","a"]})"),
      kCreated1);
  // In search results, a fact appears with its subject as the title and "predicate: value" as the
  // content.
  EXPECT_EQ(call("knowledge_add_fact",
                 R"({"subject":"\u00a0Alice ","predicate":"\tlives in","value":" Paris\u3000"})"),
            kCreated1);
  // White space inside a value stays; the tags are stored as given.
  EXPECT_EQ(
      search(R"({"query":"hello paris"})"),
      okResult(R"({"results":[)"
               R"({"content":"hello)"
               "\u00a0"
               R"( world","id":1,"kind":"text","source":"chat","tags":" a ,a","title":"Note"},)"
               R"({"content":"lives in: Paris","id":1,"kind":"fact","title":"Alice"}]})"));
  // Compared trimmed, the same content with other blanks around it is a duplicate.
  EXPECT_EQ(call("knowledge_add_text", R"({"title":"Other","text":"hello\u00a0 world\u0085"})"),
            okResult(R"({"already_exists":true,"id":1,"message":"entry already exists"})"));
  // Each part of the triple matches once it is trimmed of the ideographic space, the no-break
  // space and \r.
  EXPECT_EQ(call("knowledge_add_fact",
                 R"({"subject":"Alice\u3000","predicate":"lives in\u00a0","value":"\rParis"})"),
            okResult(R"({"already_exists":true,"id":1,"message":"entry already exists"})"));
  // The two duplicate calls added nothing, so each kind still has one row.
  EXPECT_EQ(stats(), statsOf(1, 1));
}

TEST_F(ToolsTest, DuplicatesAreFoundByContentAndByTriple) {
  const std::string kDuplicate1 =
      okResult(R"({"already_exists":true,"id":1,"message":"entry already exists"})");
  struct Case {
    const char* name;
    const char* tool;
    const char* arguments;
    std::string reply;
  };
  // Cases run in order against one database. Ids 2 and 3 depend on the rows made by the cases
  // before them.
  const Case kCases[] = {
      {"first text", "knowledge_add_text", R"({"title":"First","text":"same body"})", kCreated1},
      {"same content, other title, source and tags", "knowledge_add_text",
       R"({"title":"Second","text":"same body","source":"x","tags":["y"]})", kDuplicate1},
      {"content in other case", "knowledge_add_text", R"({"title":"First","text":"Same body"})",
       okResult(R"({"already_exists":false,"id":2})")},
      {"content with other inner blanks", "knowledge_add_text",
       R"({"title":"First","text":"same  body"})", okResult(R"({"already_exists":false,"id":3})")},
      {"first fact", "knowledge_add_fact",
       R"({"subject":"s","predicate":"p","value":"same body","confidence":0.5})", kCreated1},
      {"same triple, other source, confidence and tags", "knowledge_add_fact",
       R"({"subject":"s","predicate":"p","value":"same body","source":"z","confidence":0.9,"tags":["t"]})",
       kDuplicate1},
      {"value in other case", "knowledge_add_fact",
       R"({"subject":"s","predicate":"p","value":"Same body"})",
       okResult(R"({"already_exists":false,"id":2})")},
      {"subject and predicate swapped", "knowledge_add_fact",
       R"({"subject":"p","predicate":"s","value":"same body"})",
       okResult(R"({"already_exists":false,"id":3})")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.tool, c.arguments), c.reply);
  }
  // The duplicates dropped their own title, source, tags and confidence.
  EXPECT_EQ(
      querySqlite(db_file_, "SELECT title||'/'||source||'/'||tags FROM knowledge_text WHERE id=1"),
      "First//");
  // SQLite's || gives NULL if either side is NULL. "First//" and "/0.5/" therefore show that
  // absent source and tags are stored as empty strings, and the duplicate's confidence of 0.9 was
  // never written.
  EXPECT_EQ(querySqlite(db_file_,
                        "SELECT source||'/'||confidence||'/'||tags FROM knowledge_fact WHERE id=1"),
            "/0.5/");
  // Three texts and three facts: one duplicate of each kind was dropped.
  EXPECT_EQ(stats(), statsOf(3, 3));
}

TEST_F(ToolsTest, ConfidenceAsWrittenOnTheWire) {
  struct Case {
    const char* name;
    const char* confidence;  // the JSON text after "confidence":, or empty for none
    const char* stored;      // empty when refused
  };
  const Case kCases[] = {
      {"absent", "", "1.0"},
      {"zero", "0", "1.0"},
      {"negative zero", "-0.0", "1.0"},
      {"whole number one", "1", "1.0"},
      {"one with a fraction part", "1.0", "1.0"},
      {"quarter", "0.25", "0.25"},
      {"exponent form", "1e-1", "0.1"},
      {"above one", "1.5", ""},
      {"below zero", "-0.1", ""},
      {"just above one", "1.0000001", ""},
  };
  // Counts the accepted calls. Each accepted call gets the next fact id, so this is also the id to
  // query.
  int stored = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string arguments =
        std::string(R"({"subject":"s","predicate":"p","value":")") + c.name + "\"";
    // An empty confidence string means the key is left out entirely.
    if (*c.confidence != '\0') arguments += std::string(",\"confidence\":") + c.confidence;
    arguments += "}";
    const std::string reply = call("knowledge_add_fact", arguments);
    if (*c.stored == '\0') {
      EXPECT_EQ(reply, errorResult("confidence must be between 0 and 1"));
      continue;
    }
    ++stored;
    EXPECT_EQ(reply, okResult(R"({"already_exists":false,"id":)" + std::to_string(stored) + "}"));
    // typeof shows that even JSON integers such as 0 and 1 are stored as real. Absent, zero and
    // negative zero all end up as 1.0.
    EXPECT_EQ(querySqlite(db_file_,
                          "SELECT typeof(confidence)||' '||confidence FROM "
                          "knowledge_fact WHERE id=" +
                              std::to_string(stored)),
              std::string("real ") + c.stored);
  }
  // The seven accepted cases give seven facts, and no texts.
  EXPECT_EQ(stats(), statsOf(0, stored));
}

TEST_F(ToolsTest, UpdateChangesWhatIsGivenAndSearchFollows) {
  ASSERT_EQ(
      call(
          "knowledge_add_text",
          R"({"title":"Plan","text":"walrus migration notes","source":"memo","tags":["zoo","sea"]})"),
      kCreated1);
  ASSERT_EQ(call("knowledge_add_fact", R"({"subject":"only","predicate":"a","value":"fact"})"),
            kCreated1);
  ASSERT_EQ(call("knowledge_add_fact", R"({"subject":"second","predicate":"a","value":"fact"})"),
            okResult(R"({"already_exists":false,"id":2})"));
  // Each case runs on text 1 in turn. A refused update leaves the item as it was, so the hit stays
  // the same.
  const std::string kUpdated = okResult(R"({"updated":true})");
  struct Case {
    const char* name;
    const char* arguments;
    std::string reply;
    std::string hit;  // the search result for "plan" afterwards
  };
  // When both title and content are blank, the title error is the one reported. A null title
  // leaves the title alone, while a tags list replaces the tags. Once the tags are empty, the
  // "tags" key is left out of the hit. Updates reach texts only, so id 2, held only by a fact,
  // reports updated false.
  const Case kCases[] = {
      {"blank title on an existing item", R"({"id":1,"title":"\u3000","tags":[]})",
       errorResult("title must not be empty"),
       R"({"content":"walrus migration notes","id":1,"kind":"text","source":"memo","tags":"zoo,sea","title":"Plan"})"},
      {"blank title and blank content: the title first", R"({"id":1,"title":" ","content":" "})",
       errorResult("title must not be empty"),
       R"({"content":"walrus migration notes","id":1,"kind":"text","source":"memo","tags":"zoo,sea","title":"Plan"})"},
      {"blank content", R"({"id":1,"content":"\u00a0"})", errorResult("content must not be empty"),
       R"({"content":"walrus migration notes","id":1,"kind":"text","source":"memo","tags":"zoo,sea","title":"Plan"})"},
      {"an empty tag list clears the tags", R"({"id":1,"tags":[]})", kUpdated,
       R"({"content":"walrus migration notes","id":1,"kind":"text","source":"memo","title":"Plan"})"},
      {"null title with tags: the title stays", R"({"id":1,"title":null,"tags":[" b","c"]})",
       kUpdated,
       R"({"content":"walrus migration notes","id":1,"kind":"text","source":"memo","tags":" b,c","title":"Plan"})"},
      {"new content, trimmed", R"({"id":1,"content":"\u3000penguin colony\n"})", kUpdated,
       R"({"content":"penguin colony","id":1,"kind":"text","source":"memo","tags":" b,c","title":"Plan"})"},
      {"an id held only by a fact", R"({"id":2,"title":"x"})", okResult(R"({"updated":false})"),
       R"({"content":"penguin colony","id":1,"kind":"text","source":"memo","tags":" b,c","title":"Plan"})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("knowledge_update", c.arguments), c.reply);
    // "plan" matches the title, so after each step the hit shows the item's full current state.
    EXPECT_EQ(search(R"({"query":"plan"})"), okResult(R"({"results":[)" + c.hit + "]}"));
  }
  // The index follows: the old content's words find nothing, the new ones find the item.
  EXPECT_EQ(search(R"({"query":"walrus"})"), okResult(R"({"results":[]})"));
  EXPECT_EQ(kinds(R"({"query":"penguin"})"), "text");
  // The tags are indexed too: "zoo" matched before the tags were replaced, and now it finds
  // nothing.
  EXPECT_EQ(kinds(R"({"query":"zoo"})"), "");
  // The refused update on id 2 left fact 2 untouched.
  EXPECT_EQ(querySqlite(db_file_, "SELECT subject FROM knowledge_fact WHERE id=2"), "second");
  // The full-text index still agrees with the table after the content was rewritten.
  EXPECT_EQ(ftsIntegrity(db_file_), "ok");
}

TEST_F(ToolsTest, DeleteRemovesFromSearchAndCounts) {
  ASSERT_EQ(call("knowledge_add_text", R"({"title":"Gone","text":"ephemeral kiwi"})"), kCreated1);
  ASSERT_EQ(call("knowledge_add_text", R"({"title":"Kept","text":"durable kiwi"})"),
            okResult(R"({"already_exists":false,"id":2})"));
  ASSERT_EQ(call("knowledge_add_fact", R"({"subject":"kiwi","predicate":"is","value":"fruit"})"),
            kCreated1);
  ASSERT_EQ(stats(), statsOf(2, 1));
  // All text hits come before the fact hit.
  ASSERT_EQ(kinds(R"({"query":"kiwi"})"), "text text fact");

  struct Case {
    const char* name;
    const char* arguments;
    bool deleted;
    const char* kinds;  // of the search for "kiwi" afterwards
    int texts;
    int facts;
  };
  // Cases run in order. Deleting the same id a second time reports false, and the kind picks the
  // table: no fact has id 2, even though a text does.
  const Case kCases[] = {
      {"a text item", R"({"kind":"text","id":1})", true, "text fact", 1, 1},
      {"the same item again", R"({"kind":"text","id":1})", false, "text fact", 1, 1},
      {"a fact by the id of a text", R"({"kind":"fact","id":2})", false, "text fact", 1, 1},
      {"a fact", R"({"kind":"fact","id":1})", true, "text", 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("knowledge_delete", c.arguments),
              okResult(c.deleted ? R"({"deleted":true})" : R"({"deleted":false})"));
    EXPECT_EQ(kinds(R"({"query":"kiwi"})"), c.kinds);
    EXPECT_EQ(stats(), statsOf(c.texts, c.facts));
  }
  // "ephemeral" was only in the deleted text, so nothing in the index still matches it.
  EXPECT_EQ(kinds(R"({"query":"ephemeral"})"), "");
  // With the largest id gone, the next item takes it again.
  EXPECT_EQ(call("knowledge_delete", R"({"kind":"text","id":2})"), okResult(R"({"deleted":true})"));
  // After this delete no text remains. The new text gets id 1 again, so ids come from the largest
  // id present rather than a counter that only grows.
  EXPECT_EQ(call("knowledge_add_text", R"({"title":"New","text":"fresh"})"), kCreated1);
  // The full-text index still agrees with the table after the rows were deleted.
  EXPECT_EQ(ftsIntegrity(db_file_), "ok");
}

TEST_F(ToolsTest, TextsFillTheLimitBeforeFacts) {
  // Seven texts and four facts share "orchid"; three texts and ten facts share "cactus".
  for (int i = 0; i < 7; ++i) {
    // The number suffix makes every text distinct, so none counts as a duplicate.
    ASSERT_EQ(
        server_.structured("knowledge_add_text", R"({"title":"t","text":"orchid )" +
                                                     std::to_string(i) + "\"}")["already_exists"],
        false);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(
        server_.structured("knowledge_add_text", R"({"title":"t","text":"cactus )" +
                                                     std::to_string(i) + "\"}")["already_exists"],
        false);
  }
  for (int i = 0; i < 10; ++i) {
    // Facts 0 to 3 get "orchid" and facts 4 to 9 get "cactus". That makes eleven orchid hits and
    // nine cactus hits.
    const std::string plant = i < 4 ? "orchid" : "cactus";
    ASSERT_EQ(server_.structured("knowledge_add_fact",
                                 R"({"subject":")" + plant + R"(","predicate":"number","value":")" +
                                     std::to_string(i) + "\"}")["already_exists"],
              false);
  }
  struct Case {
    const char* name;
    const char* arguments;
    const char* kinds;
  };
  // With limit 5, cactus gives its 3 texts, then 2 of its 6 facts. The call with no limit gives
  // that same five hits out of nine. "Either word" has 10 texts, so a limit of 12 leaves room for
  // 2 facts.
  const Case kCases[] = {
      {"texts alone fill the limit", R"({"query":"orchid","limit":5})", "text text text text text"},
      {"facts after every text", R"({"query":"cactus","limit":5})", "text text text fact fact"},
      {"default limit", R"({"query":"cactus"})", "text text text fact fact"},
      {"limit one", R"({"query":"cactus","limit":1})", "text"},
      {"everything under a large limit", R"({"query":"orchid","limit":1000})",
       "text text text text text text text fact fact fact fact"},
      {"either word", R"({"query":"orchid cactus","limit":12})",
       "text text text text text text text text text text fact fact"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinds(c.arguments), c.kinds);
  }
}

TEST_F(ToolsTest, SearchMatchesFoldedWordsAndTagsAndLeavesOutEmptyKeys) {
  ASSERT_EQ(call("knowledge_add_text",
                 R"({"title":"Breakfast","text":"Café au lait","tags":["work","sql"]})"),
            kCreated1);
  ASSERT_EQ(call("knowledge_add_fact",
                 R"({"subject":"ÉCOLE","predicate":"is","value":"school","source":"dict"})"),
            kCreated1);
  // The text has no source and the fact has no tags, so those keys are left out of the hits.
  const std::string kText =
      R"({"content":"Café au lait","id":1,"kind":"text","tags":"work,sql","title":"Breakfast"})";
  const std::string kFact =
      R"({"content":"is: school","id":1,"kind":"fact","source":"dict","title":"ÉCOLE"})";
  struct Case {
    const char* name;
    const char* query;
    std::string results;
  };
  // Matching ignores accents and case in both directions: "cafe" finds "Café", and "ecole" finds
  // "ÉCOLE". The stored tag list "work,sql" matches as the two words work and sql.
  const Case kCases[] = {
      {"without the accent", "cafe", kText},
      {"in capitals", "CAFÉ", kText},
      {"a tag", "sql", kText},
      {"the tag list as stored, a two-word phrase", "work,sql", kText},
      {"a capital with an accent", "ecole", kFact},
      {"the same id of both kinds", "lait school", kText + "," + kFact},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // jsonString escapes the query, so the accented and capital letters reach the server as valid
    // JSON.
    EXPECT_EQ(search(std::string(R"({"query":)") + jsonString(c.query) + "}"),
              okResult(R"({"results":[)" + c.results + "]}"));
  }
}

TEST_F(ToolsTest, MarkupCharactersAreEscapedInBothCopies) {
  ASSERT_EQ(call("knowledge_add_text", R"({"title":"a<b","text":"x < y && y > z"})"), kCreated1);
  // The request is written by hand with id 100 so that the whole JSON-RPC line can be compared,
  // including the text copy and structuredContent.
  const std::string line = [&] {
    server_.child().write(toolCall(100, "knowledge_search", R"({"query":"x"})"));
    // If no reply comes, value_or gives a readable string, so the comparison fails instead of
    // throwing.
    return server_.child().readLine().value_or("(no reply)");
  }();
  EXPECT_EQ(
      line,
      R"({"jsonrpc":"2.0","id":100,"result":{"content":[{"type":"text","text":"{\"results\":[{\"content\":\"x \\u003c y \\u0026\\u0026 y \\u003e z\",\"id\":1,\"kind\":\"text\",\"title\":\"a\\u003cb\"}]}"}],)"
      R"("structuredContent":{"results":[{"content":"x \u003c y \u0026\u0026 y \u003e z","id":1,"kind":"text","title":"a\u003cb"}]}}})");
}

}  // namespace
}  // namespace larkhold::testing
