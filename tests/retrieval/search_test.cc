/*
 * Exercises search against a real store in a temporary directory. A query is validated, turned
 * into FTS5 phrases, matched against text items and facts, and returned texts first in rank order,
 * then facts, up to a clamped limit. The fixture opens and migrates a fresh store for each test,
 * and its helpers add rows through App, so the full-text indexes are filled the same way as in
 * use. Stop tokens are checked both before the query and while it runs; the last test installs
 * SQLite tracing on the pooled connection to request the stop from inside the running statement.
 */
#include "retrieval/search.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace larkhold::retrieval {
namespace {

using store::App;
using testing::TempDir;

// gtest builds a new fixture for every test, so each test starts with an empty database file.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    util::Result<std::unique_ptr<store::Db>> db = store::openStore(dir_.file("k.db"));
    EXPECT_TRUE(db.has_value());
    app_ = std::make_unique<App>(std::move(db).value(), dir_.file("k.db"));
    // Migration must succeed before any add or search, because the helpers below write to and
    // query the migrated tables at once.
    EXPECT_TRUE(app_->migrate().has_value());
  }

  int64_t addText(const std::string& title, const std::string& text, const std::string& source = "",
                  std::vector<std::string> tags = {}) {
    util::Result<store::AddTextOutput> out = app_->addText(
        none_, {.title = title, .text = text, .source = source, .tags = std::move(tags)});
    // Each helper requires the row to be new, so a test that repeats a text by mistake fails here
    // rather than at a later search expectation; it returns 0 when the add fails.
    EXPECT_TRUE(out.has_value() && !out->already_exists);
    return out.has_value() ? out->id : 0;
  }
  int64_t addFact(const std::string& subject, const std::string& predicate,
                  const std::string& value, const std::string& source = "",
                  std::vector<std::string> tags = {}) {
    // A confidence of 0 is passed; the store keeps 0 as 1.0, as AddFactStoresConfidence in the
    // store tests shows.
    util::Result<store::AddFactOutput> out = app_->addFact(none_, {.subject = subject,
                                                                   .predicate = predicate,
                                                                   .value = value,
                                                                   .source = source,
                                                                   .confidence = 0,
                                                                   .tags = std::move(tags)});
    EXPECT_TRUE(out.has_value() && !out->already_exists);
    return out.has_value() ? out->id : 0;
  }
  // A limit of 0 means none was given, which LimitRules shows becomes 5.
  util::Result<SearchOutput> find(const std::string& query, int64_t limit = 0) {
    return search(*app_, none_, {.query = query, .limit = limit});
  }
  // "kind:id" of each hit, in order.
  std::vector<std::string> hits(const std::string& query, int64_t limit = 0) {
    util::Result<SearchOutput> out = find(query, limit);
    // gtest evaluates the streamed message only when the check fails, so out.error() is not
    // reached for a successful result.
    EXPECT_TRUE(out.has_value()) << out.error().message();
    std::vector<std::string> ids;
    if (out.has_value()) {
      for (const SearchItem& item : out->results)
        ids.push_back(item.kind + ":" + std::to_string(item.id));
    }
    return ids;
  }
  std::string errorOf(const std::string& query) {
    util::Result<SearchOutput> out = find(query);
    // The marker can equal no expected message, so a query that wrongly succeeds shows up plainly
    // in the comparison.
    return out.has_value() ? "(no error)" : out.error().message();
  }

  // A default-constructed stop_token has no stop state, so a stop can never be requested through
  // it.
  std::stop_token none_;
  TempDir dir_;
  std::unique_ptr<App> app_;
};

// Empty and all-blank queries are refused as missing before any SQL runs. A query that is not
// blank but that ftsQuery reduces to nothing, such as a lone double quote, reaches FTS5 as an
// empty expression and comes back as its syntax error, so the blank check looks at the raw query,
// not the built expression. U+0000 survives ftsQuery and SQLite reports it as an unterminated
// string.
TEST_F(SearchTest, QueryErrors) {
  addText("t", "some text");
  struct Case {
    const char* name;
    std::string query;
    std::string want;
  } const kCases[] = {
      {"empty", "", "query is required"},
      {"blanks", " \t\u00a0\u3000", "query is required"},
      {"one double quote", "\"", R"(SQL logic error: fts5: syntax error near "" (1))"},
      {"double quotes and blanks", "\"\" \"", R"(SQL logic error: fts5: syntax error near "" (1))"},
      {"U+0000", std::string("some\0text", 9), "SQL logic error: unterminated string (1)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.query), c.want);
  }
}

// Texts match on title, content and tags: "sql" finds the café row only through its stored tag
// string "work,sql", which the tokenizer splits at the comma. "title:notes" becomes the phrase
// "title notes", which needs the two words side by side; the "Title" row has them in different
// fields, so nothing matches until the row added below puts them together in one title.
TEST_F(SearchTest, WhatMatches) {
  const int64_t cafe = addText("Places", "Café on the corner", "", {"work,sql"});
  const int64_t fts = addText("Engines", "fts5x and fts are not fts5; a well known index");
  const int64_t notes = addText("Title", "notes from the or meeting");
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> want;
  } const kCases[] = {
      {"punctuation only", "?", {}},
      {"dashes only", "--", {}},
      {"nothing matches", "zebra", {}},
      {"diacritics and case folded", "CAFE", {"text:" + std::to_string(cafe)}},
      {"tag list split at commas", "sql", {"text:" + std::to_string(cafe)}},
      {"no prefix search", "fts5*", {"text:" + std::to_string(fts)}},
      {"hyphenated word is a phrase", "well-known", {"text:" + std::to_string(fts)}},
      {"phrase order counts", "known-well", {}},
      {"not a column filter", "title:notes", {}},
      {"OR is a word", "OR", {"text:" + std::to_string(notes)}},
      {"any word matches", "zebra corner", {"text:" + std::to_string(cafe)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hits(c.query), c.want);
  }
  addText("Title notes", "x");
  // The new row's title "Title notes" holds both words in order, so the same query now finds
  // exactly that one row.
  EXPECT_EQ(hits("title:notes").size(), 1u);
}

// A fact's hit carries the subject as its title and "predicate: value" as its content. Source is
// trimmed on the way in, while tags are joined as given, leading blank kept.
TEST_F(SearchTest, HitsCarryTheStoredValues) {
  const int64_t text = addText("Plain", "apple pie");
  const int64_t fact = addFact("Ada", "lives in", "Paris apple", " diary ", {" x", "y"});
  // Texts and facts are numbered per table, so both rows get the same id and only kind tells the
  // hits apart.
  ASSERT_EQ(text, fact);
  util::Result<SearchOutput> out = find("apple");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  ASSERT_EQ(out->results.size(), 2u);
  const SearchItem& t = out->results[0];
  EXPECT_EQ(t.kind, "text");
  EXPECT_EQ(t.id, text);
  EXPECT_EQ(t.title, "Plain");
  EXPECT_EQ(t.content, "apple pie");
  EXPECT_EQ(t.source, "");
  EXPECT_EQ(t.tags, "");
  const SearchItem& f = out->results[1];
  EXPECT_EQ(f.kind, "fact");
  EXPECT_EQ(f.id, fact);
  EXPECT_EQ(f.title, "Ada");
  EXPECT_EQ(f.content, "lives in: Paris apple");
  EXPECT_EQ(f.source, "diary");
  EXPECT_EQ(f.tags, " x,y");
}

TEST_F(SearchTest, TextsComeFirstBestFirstThenFactsUpToTheLimit) {
  // Three texts ranked by how often the word occurs, ten facts.
  const int64_t weak = addText("a", "kiwi among many other words in a long sentence about fruit");
  const int64_t best = addText("b", "kiwi kiwi kiwi");
  const int64_t middle = addText("c", "kiwi and lime");
  for (int i = 0; i < 10; ++i)
    addFact("s" + std::to_string(i), "likes", i == 7 ? "kiwi kiwi" : "kiwi and some other fruit");
  // Facts get ids 1 to 10, so the fact for i == 7 is id 8, the only one whose value repeats kiwi
  // and so the best-ranked fact; the fifth slot can be any of the other nine, hence only its kind
  // is checked.
  const std::vector<std::string> got = hits("kiwi", 5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "text:" + std::to_string(best));
  EXPECT_EQ(got[1], "text:" + std::to_string(middle));
  EXPECT_EQ(got[2], "text:" + std::to_string(weak));
  EXPECT_EQ(got[3], "fact:8");
  EXPECT_EQ(got[4].substr(0, 5), "fact:");
  // Seven texts fill a limit of five: no fact.
  for (int i = 0; i < 4; ++i) addText("d", "kiwi number " + std::to_string(i));
  // With seven matching texts the limit of five is filled by texts alone, so facts are never
  // reached.
  for (const std::string& hit : hits("kiwi", 5)) EXPECT_EQ(hit.substr(0, 5), "text:");
}

TEST_F(SearchTest, LimitRules) {
  // Sixty matching rows exceed the cap, so the clamp can be seen: an absent or negative limit
  // gives 5, and anything above 50 is cut to 50.
  for (int i = 0; i < 60; ++i) addText("t", "melon " + std::to_string(i));
  struct Case {
    const char* name;
    int64_t limit;
    size_t want;
  } const kCases[] = {
      {"absent", 0, 5},  {"negative", -4, 5},   {"one", 1, 1},          {"seven", 7, 7},
      {"fifty", 50, 50}, {"fifty-one", 51, 50}, {"thousand", 1000, 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hits("melon", c.limit).size(), c.want);
  }
}

// The full-text index follows changes to rows: after the update the old words stop matching and
// the new ones match, and after both deletes neither kind is found.
TEST_F(SearchTest, FollowsUpdatesAndDeletes) {
  const int64_t id = addText("t", "old words here");
  const int64_t fact = addFact("s", "p", "fig");
  util::Result<store::UpdateOutput> updated =
      app_->update(none_, {.id = id, .title = {}, .content = "new words", .tags = {}});
  ASSERT_TRUE(updated.has_value() && updated->updated);
  EXPECT_EQ(hits("here"), std::vector<std::string>{});
  EXPECT_EQ(hits("new"), std::vector<std::string>{"text:" + std::to_string(id)});

  ASSERT_TRUE(app_->deleteEntry(none_, {.kind = "text", .id = id}).value().deleted);
  ASSERT_TRUE(app_->deleteEntry(none_, {.kind = "fact", .id = fact}).value().deleted);
  EXPECT_EQ(hits("new fig"), std::vector<std::string>{});
}

// With a stop already requested, search fails with "context canceled" before reading anything, but
// a blank query is still reported as missing, because validation runs ahead of the stop check.
TEST_F(SearchTest, CancelledSearch) {
  addText("t", "plum");
  std::stop_source source;
  source.request_stop();
  util::Result<SearchOutput> out = search(*app_, source.get_token(), {.query = "plum", .limit = 0});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "context canceled");
  // Validation still comes first.
  out = search(*app_, source.get_token(), {.query = " ", .limit = 0});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "query is required");
}

// The stop arrives once the text query has started; FTS5 must match and sort every hit before
// its first row, so the statement is interrupted before it delivers one.
TEST_F(SearchTest, StopInterruptsTheRunningQuery) {
  {
    // The rows are written directly with SQL in one write transaction rather than through addText,
    // which makes the table large quickly enough for the stop to land while the match is still
    // running.
    std::stop_token none;
    util::Result<store::Lease> lease = app_->db().acquire(none);
    ASSERT_TRUE(lease->beginWrite().has_value());
    util::Result<store::Statement> insert = lease->prepare(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<5000) "
        "INSERT INTO knowledge_text(title,content,created_at,updated_at) "
        "SELECT 't', 'grape ' || x, '', '' FROM n");
    ASSERT_TRUE(insert.has_value()) << insert.error().message();
    ASSERT_TRUE(insert->run().has_value());
    ASSERT_TRUE(lease->commit().has_value());
  }
  // Watch is shared with the trace callback through its context pointer: started counts starts of
  // the search statement, rows counts the rows it yields, and source holds the stop that search is
  // given.
  struct Watch {
    std::stop_source source;
    int started = 0;
    int rows = 0;
  } watch;
  {
    // The pool has one connection here, so the search leases this same one.
    std::stop_token none;
    util::Result<store::Lease> lease = app_->db().acquire(none);
    ASSERT_TRUE(lease.has_value());
    // SQLITE_TRACE_STMT fires when a statement begins and SQLITE_TRACE_ROW fires for each row it
    // yields; the callback's return value is ignored.
    sqlite3_trace_v2(
        lease->handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_ROW,
        [](unsigned type, void* ctx, void* stmt, void*) {
          // FTS5 runs statements of its own on the same connection; only the search's count.
          auto* w = static_cast<Watch*>(ctx);
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql == nullptr || !std::string_view(sql).starts_with("SELECT k.")) return 0;
          // The stop is requested only on the first start, from inside SQLite, so search can only
          // see it while its statement is already running.
          if (type == SQLITE_TRACE_STMT && ++w->started == 1) w->source.request_stop();
          if (type == SQLITE_TRACE_ROW) ++w->rows;
          return 0;
        },
        &watch);
  }
  // The trace is set on the connection, not on the lease, so it stays in place after the lease
  // above goes back to the pool for the search to take.
  const std::stop_token stop = watch.source.get_token();
  util::Result<SearchOutput> out = search(*app_, stop, {.query = "grape", .limit = 0});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "context canceled");
  // A started count of 1 shows the statement ran once and was not retried, and 0 rows shows it was
  // interrupted before it delivered its first row.
  EXPECT_EQ(watch.started, 1);
  EXPECT_EQ(watch.rows, 0);
  std::stop_token none;
  util::Result<store::Lease> lease = app_->db().acquire(none);
  // The callback points at the local watch, so tracing is switched off before the function returns
  // while the connection lives on in the pool.
  sqlite3_trace_v2(lease->handle(), 0, nullptr, nullptr);
}

}  // namespace
}  // namespace larkhold::retrieval
