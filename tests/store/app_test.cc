/*
 * Tests App, the store's operations on text items and facts in an SQLite file: the checks on input
 * and their order, trimming, tag joining, duplicate detection, the confidence default, timestamps,
 * update and delete by id, stop tokens, locking against another writer and adds running at once.
 * The fixture opens and migrates one store per test and reads rows back with its own SQL, so each
 * test checks both the returned output and what was written. Several tests open a second App on
 * the same file to act as another process, and integrity() runs the FTS5 integrity check on both
 * full-text tables after writes.
 */
#include "store/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace larkhold::store {
namespace {

using testing::TempDir;

// Opens and migrates a store at path, recording failures with EXPECT; options lets a test choose a
// busy timeout.
std::unique_ptr<App> openApp(const std::string& path, DbOptions options = {}) {
  util::Result<std::unique_ptr<Db>> db = openStore(path, options);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  auto app = std::make_unique<App>(std::move(db).value(), path);
  util::Status migrated = app->migrate();
  EXPECT_TRUE(migrated.has_value()) << migrated.error().message();
  return app;
}

// Reduces a result to its error text, or to a marker that no expected error equals when the call
// succeeded.
template <typename T>
std::string errorOf(const util::Result<T>& result) {
  return result.has_value() ? "(no error)" : result.error().message();
}

class AppTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so dir_ exists before path_ is taken from it and
  // path_ is set before app_ opens it.
  AppTest() : path_(dir_.file("knowledge.db")), app_(openApp(path_)) {}

  // The stored row's columns joined by '|', or "" when there is none.
  std::string row(std::string_view sql, int64_t id) {
    util::Result<Lease> lease = app_->db().acquire(none_);
    EXPECT_TRUE(lease.has_value());
    util::Result<Statement> stmt = lease->prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message();
    // The id is bound to the one parameter; when step() finds no row the result is "".
    stmt->bindInt64(1, id);
    if (!stmt->step().value()) return "";
    std::string out;
    for (int i = 0; i < stmt->columnCount(); ++i) {
      if (i > 0) out += '|';
      // Every column is read as text, so confidence shows in SQLite's printed form, such as "1.0".
      out += stmt->columnText(i);
    }
    return out;
  }
  std::string textRow(int64_t id) {
    return row("SELECT title,content,source,tags FROM knowledge_text WHERE id=?", id);
  }
  std::string factRow(int64_t id) {
    return row(
        "SELECT subject,predicate,value,source,confidence,tags FROM knowledge_fact WHERE id=?", id);
  }
  std::string times(std::string_view table, int64_t id) {
    // The result is "created|updated"; each RFC 3339 stamp is 20 characters, so substr(0, 20) is
    // the created time and a 41-character result holds both stamps.
    return row(
        std::string("SELECT created_at,updated_at FROM ") + std::string(table) + " WHERE id=?", id);
  }
  StatsOutput counts() {
    util::Result<StatsOutput> stats = app_->stats(none_, {});
    EXPECT_TRUE(stats.has_value()) << stats.error().message();
    return stats.has_value() ? *stats : StatsOutput{};
  }
  int64_t addText(const std::string& title, const std::string& text,
                  std::vector<std::string> tags = {}) {
    util::Result<AddTextOutput> out =
        app_->addText(none_, {.title = title, .text = text, .source = "", .tags = tags});
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out.has_value() ? out->id : 0;
  }
  int64_t addFact(const std::string& subject, const std::string& predicate,
                  const std::string& value) {
    util::Result<AddFactOutput> out = app_->addFact(none_, {.subject = subject,
                                                            .predicate = predicate,
                                                            .value = value,
                                                            .source = "",
                                                            .confidence = 0,
                                                            .tags = {}});
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out.has_value() ? out->id : 0;
  }
  std::string integrity() {
    util::Result<Lease> lease = app_->db().acquire(none_);
    // The FTS5 "integrity-check" command, written as an insert into the table's own hidden column,
    // fails when the index is inconsistent; the first error found is returned, otherwise "ok".
    for (const char* sql :
         {"INSERT INTO knowledge_text_fts(knowledge_text_fts) VALUES('integrity-check')",
          "INSERT INTO knowledge_fact_fts(knowledge_fact_fts) VALUES('integrity-check')"}) {
      if (util::Status status = lease->exec(sql); !status) return status.error().message();
    }
    return "ok";
  }

  std::stop_token none_;
  TempDir dir_;
  std::string path_;
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, StatsOfAFreshStore) {
  StatsOutput stats = counts();
  EXPECT_EQ(stats.text_items, 0);
  EXPECT_EQ(stats.facts, 0);
  // db_path reports the path App was given.
  EXPECT_EQ(stats.db_path, path_);
}

// Blank means nothing but Unicode white space, so a title made of no-break, ideographic, line
// separator and U+0085 characters counts as empty; nothing is stored when a call is refused.
TEST_F(AppTest, AddTextRefusesBlankTitleOrText) {
  struct Case {
    const char* name;
    std::string title;
    std::string text;
  } const kCases[] = {
      {"empty title", "", "body"},
      {"blank title", " \t\n\r\v\f", "body"},
      {"no-break and ideographic spaces", "\u00a0\u3000\u2028\u0085", "body"},
      {"blank text", "title", "   "},
      {"both blank", " ", " "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        errorOf(app_->addText(none_, {.title = c.title, .text = c.text, .source = "", .tags = {}})),
        "title and text are required");
  }
  EXPECT_EQ(counts().text_items, 0);
}

// Title, text and source are trimmed at both ends, Unicode spaces included, while inner runs of
// blanks stay. Tags are joined as given, with blanks, repeats and empty tags kept. The regex's
// back-reference \1 requires created_at and updated_at to be the same stamp.
TEST_F(AppTest, AddTextStoresTrimmedFieldsTagListAndOneTimestamp) {
  util::Result<AddTextOutput> out = app_->addText(none_, {.title = "\u00a0 Notes\t",
                                                          .text = "\n body  text \u3000",
                                                          .source = " chat ",
                                                          .tags = {" a ", "a", ""}});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  // The first row in a fresh table gets id 1.
  EXPECT_EQ(out->id, 1);
  EXPECT_FALSE(out->already_exists);
  EXPECT_EQ(out->message, "");
  EXPECT_EQ(textRow(1), "Notes|body  text|chat| a ,a,");
  const std::string stamps = times("knowledge_text", 1);
  const std::regex rfc3339(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)\|\1)");
  EXPECT_TRUE(std::regex_match(stamps, rfc3339)) << stamps;
}

// tagList joins with commas and changes nothing, so a tag that holds a comma reads back the same
// as two separate tags.
TEST(TagListTest, JoinsTagsUnchanged) {
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::string want;
  } const kCases[] = {
      {"none", {}, ""},
      {"repeated, in order", {"b", "a", "b"}, "b,a,b"},
      {"blanks kept", {" a ", "a"}, " a ,a"},
      {"empty tags leave empty places", {"", "x", ""}, ",x,"},
      {"commas not tested", {"a,b", "c"}, "a,b,c"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tagList(c.tags), c.want);
  }
}

// Duplicates are found by the trimmed text alone, compared exactly: title, source and tags do not
// count, while a change of letter case or inner spacing makes a new row. A duplicate returns the
// first row's id and a message, and leaves that row as it was.
TEST_F(AppTest, AddTextFindsDuplicatesByTrimmedContentOnly) {
  const int64_t first = addText("First", "the same text");
  struct Case {
    const char* name;
    std::string title;
    std::string text;
    bool duplicate;
  } const kCases[] = {
      {"other title", "Second", "the same text", true},
      {"blanks around", "Third", "  the same text\n", true},
      {"letter case", "Fourth", "The same text", false},
      {"inner white space", "Fifth", "the  same text", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    util::Result<AddTextOutput> out =
        app_->addText(none_, {.title = c.title, .text = c.text, .source = "s", .tags = {"t"}});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->already_exists, c.duplicate);
    if (c.duplicate) {
      EXPECT_EQ(out->id, first);
      EXPECT_EQ(out->message, "entry already exists");
    } else {
      EXPECT_NE(out->id, first);
      EXPECT_EQ(out->message, "");
    }
  }
  // The empty source and tags show that the duplicates' source "s" and tag "t" were not merged
  // into the first row.
  EXPECT_EQ(textRow(first), "First|the same text||");
  EXPECT_EQ(counts().text_items, 3);
}

// The required-field check runs before the confidence range check, so a blank subject with a
// confidence of 5 reports the missing field. U+2003 is white space and so counts as blank.
TEST_F(AppTest, AddFactValidatesInOrder) {
  struct Case {
    const char* name;
    AddFactInput in;
    std::string want;
  } const kCases[] = {
      {"blank subject comes before a bad confidence",
       {.subject = " ", .predicate = "p", .value = "v", .source = "", .confidence = 5, .tags = {}},
       "subject, predicate and value are required"},
      {"blank predicate",
       {.subject = "s",
        .predicate = "\u2003",
        .value = "v",
        .source = "",
        .confidence = 0,
        .tags = {}},
       "subject, predicate and value are required"},
      {"empty value",
       {.subject = "s", .predicate = "p", .value = "", .source = "", .confidence = 0, .tags = {}},
       "subject, predicate and value are required"},
      {"above one",
       {.subject = "s",
        .predicate = "p",
        .value = "v",
        .source = "",
        .confidence = 1.5,
        .tags = {}},
       "confidence must be between 0 and 1"},
      {"below zero",
       {.subject = "s",
        .predicate = "p",
        .value = "v",
        .source = "",
        .confidence = -0.1,
        .tags = {}},
       "confidence must be between 0 and 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(app_->addFact(none_, c.in)), c.want);
  }
  EXPECT_EQ(counts().facts, 0);
}

// A confidence of 0, including -0.0 which compares equal to it, is stored as 1.0; other values in
// range are stored as given. Subject and source are trimmed and the tags joined.
TEST_F(AppTest, AddFactStoresConfidence) {
  struct Case {
    const char* name;
    double confidence;
    std::string stored;
  } const kCases[] = {
      {"absent or zero means one", 0, "1.0"},
      {"negative zero means one", -0.0, "1.0"},
      {"one", 1, "1.0"},
      {"a quarter", 0.25, "0.25"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    util::Result<AddFactOutput> out = app_->addFact(none_, {.subject = " Ada ",
                                                            .predicate = "wrote",
                                                            .value = "note " + std::to_string(++n),
                                                            .source = "\tbook",
                                                            .confidence = c.confidence,
                                                            .tags = {"x", "y"}});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_FALSE(out->already_exists);
    EXPECT_EQ(factRow(out->id),
              "Ada|wrote|note " + std::to_string(n) + "|book|" + c.stored + "|x,y");
  }
  // Only row 1's stamps are checked: 41 characters are two 20-character stamps with "|" between
  // them, and equal halves mean created and updated match.
  const std::string stamps = times("knowledge_fact", 1);
  EXPECT_EQ(stamps.size(), 41u) << stamps;
  EXPECT_EQ(stamps.substr(0, 20), stamps.substr(21));
}

// Subject and predicate are trimmed before the comparison, so "Ada " and " lives in" match the
// first fact, while value is compared with letter case, so "london" makes a new row. The repeat's
// source, confidence and tag leave the stored row unchanged.
TEST_F(AppTest, AddFactFindsDuplicatesBySubjectPredicateAndValue) {
  const int64_t first = addFact("Ada", "lives in", "London");
  util::Result<AddFactOutput> again = app_->addFact(none_, {.subject = "Ada ",
                                                            .predicate = " lives in",
                                                            .value = "London",
                                                            .source = "other",
                                                            .confidence = 0.5,
                                                            .tags = {"t"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->already_exists);
  EXPECT_EQ(again->id, first);
  EXPECT_EQ(again->message, "entry already exists");
  EXPECT_EQ(factRow(first), "Ada|lives in|London||1.0|");
  EXPECT_NE(addFact("Ada", "lives in", "london"), first);
  EXPECT_EQ(counts().facts, 2);
}

// The next row takes one more than the largest id present, so after deleting 2 from ids {1, 2} the
// next text gets 2 again.
TEST_F(AppTest, DeletingTheLargestIdGivesItToTheNextRow) {
  addText("a", "one");
  const int64_t second = addText("b", "two");
  util::Result<DeleteOutput> removed = app_->deleteEntry(none_, {.kind = "text", .id = second});
  ASSERT_TRUE(removed.has_value() && removed->deleted);
  EXPECT_EQ(addText("c", "three"), second);
}

// Checks run in this order: the id must be positive, then at least one of the fields must be
// given, then a text item with that id must exist, and only then is a blank title reported before
// blank content. A missing row yields "not updated" even with a blank title; fact + 1 is 2, an id
// no text item has.
TEST_F(AppTest, UpdateChecksInOrder) {
  const int64_t id = addText("Title", "Content");
  const int64_t fact = addFact("s", "p", "v");
  struct Case {
    const char* name;
    UpdateInput in;
    std::string want;  // the error, or "updated"/"not updated"
  } const kCases[] = {
      {"id zero before anything else",
       {.id = 0, .title = {}, .content = {}, .tags = {}},
       "id must be positive"},
      {"negative id", {.id = -3, .title = "x", .content = {}, .tags = {}}, "id must be positive"},
      {"only an id",
       {.id = id, .title = {}, .content = {}, .tags = {}},
       "at least one of title, content or tags is required"},
      {"missing item with a blank title",
       {.id = id + 100, .title = " ", .content = {}, .tags = {}},
       "not updated"},
      {"fact id is not a text item",
       {.id = fact + 1, .title = "x", .content = {}, .tags = {}},
       "not updated"},
      {"blank title",
       {.id = id, .title = " ", .content = {}, .tags = {}},
       "title must not be empty"},
      {"blank title and content",
       {.id = id, .title = "", .content = "\n", .tags = {}},
       "title must not be empty"},
      {"blank content",
       {.id = id, .title = {}, .content = "\u00a0", .tags = {}},
       "content must not be empty"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    util::Result<UpdateOutput> out = app_->update(none_, c.in);
    EXPECT_EQ(out.has_value() ? (out->updated ? "updated" : "not updated") : out.error().message(),
              c.want);
  }
  // Neither row changed after all the refused or missed updates.
  EXPECT_EQ(textRow(id), "Title|Content||");
  EXPECT_EQ(factRow(fact), "s|p|v||1.0|");
}

// An unset field is kept, an empty tag vector clears the tags, and given strings are trimmed. The
// cases run in turn on one row, so each expected row builds on the one before.
TEST_F(AppTest, UpdateReplacesOnlyWhatIsGiven) {
  const int64_t id = addText("Title", "Content", {"old"});
  const std::string created = times("knowledge_text", id).substr(0, 20);
  struct Case {
    const char* name;
    UpdateInput in;
    std::string row;
  } const kCases[] = {
      {"empty tag list clears",
       {.id = id, .title = {}, .content = {}, .tags = std::vector<std::string>{}},
       "Title|Content||"},
      {"null title keeps it",
       {.id = id,
        .title = std::nullopt,
        .content = {},
        .tags = std::vector<std::string>{" a", "b"}},
       "Title|Content|| a,b"},
      {"title trimmed",
       {.id = id, .title = "\tNew title ", .content = {}, .tags = {}},
       "New title|Content|| a,b"},
      {"content trimmed",
       {.id = id, .title = {}, .content = " new body ", .tags = {}},
       "New title|new body|| a,b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    util::Result<UpdateOutput> out = app_->update(none_, c.in);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_TRUE(out->updated);
    EXPECT_EQ(textRow(id), c.row);
  }
  // Updates leave created_at alone.
  EXPECT_EQ(times("knowledge_text", id).substr(0, 20), created);
  // The index still passes its check after content updates, so it was kept in step with the table.
  EXPECT_EQ(integrity(), "ok");
}

// kind must be exactly "text" or "fact"; a missing or negative id is not an error but a false
// deleted flag, and so is a second delete of the same row.
TEST_F(AppTest, DeleteByKind) {
  const int64_t text = addText("t", "text body");
  const int64_t fact = addFact("s", "p", "v");
  ASSERT_EQ(text, fact);  // ids are counted per table
  struct Case {
    const char* name;
    DeleteInput in;
    std::string want;
  } const kCases[] = {
      {"capitalised kind", {.kind = "Text", .id = text}, "kind must be text or fact"},
      {"blank before kind", {.kind = " text", .id = text}, "kind must be text or fact"},
      {"empty kind", {.kind = "", .id = text}, "kind must be text or fact"},
      {"missing id", {.kind = "text", .id = 99}, "kept"},
      {"negative id", {.kind = "fact", .id = -1}, "kept"},
      {"the fact", {.kind = "fact", .id = fact}, "deleted"},
      {"the fact again", {.kind = "fact", .id = fact}, "kept"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    util::Result<DeleteOutput> out = app_->deleteEntry(none_, c.in);
    EXPECT_EQ(out.has_value() ? (out->deleted ? "deleted" : "kept") : out.error().message(),
              c.want);
  }
  StatsOutput stats = counts();
  EXPECT_EQ(stats.text_items, 1);
  EXPECT_EQ(stats.facts, 0);
  EXPECT_EQ(integrity(), "ok");
}

// With a stop already requested, every operation, reads included, fails with "context canceled"
// and writes nothing, yet the checks on input still run first.
TEST_F(AppTest, CancelledCallsStoreNothing) {
  const int64_t id = addText("t", "kept");
  std::stop_source source;
  source.request_stop();
  const std::stop_token stop = source.get_token();
  EXPECT_EQ(errorOf(app_->stats(stop, {})), "context canceled");
  EXPECT_EQ(errorOf(app_->addText(stop, {.title = "t", .text = "new", .source = "", .tags = {}})),
            "context canceled");
  EXPECT_EQ(errorOf(app_->addFact(stop, {.subject = "s",
                                         .predicate = "p",
                                         .value = "v",
                                         .source = "",
                                         .confidence = 0,
                                         .tags = {}})),
            "context canceled");
  EXPECT_EQ(errorOf(app_->update(stop, {.id = id, .title = "x", .content = {}, .tags = {}})),
            "context canceled");
  EXPECT_EQ(errorOf(app_->deleteEntry(stop, {.kind = "text", .id = id})), "context canceled");
  // Validation still comes first.
  EXPECT_EQ(errorOf(app_->addText(stop, {.title = "", .text = "x", .source = "", .tags = {}})),
            "title and text are required");
  EXPECT_EQ(textRow(id), "t|kept||");
  EXPECT_EQ(counts().text_items, 1);
  EXPECT_EQ(counts().facts, 0);
}

// A busy timeout of 0 makes the second App fail at once with SQLITE_BUSY while the first holds a
// write transaction; the expected text carries SQLite's message and code. Reads on the second App
// still succeed beside the writer.
TEST_F(AppTest, WritesMeetingAnotherWriterWithoutTimeoutReturnTheBusyText) {
  const int64_t id = addText("t", "body");
  auto other = openApp(path_, DbOptions{.busy_timeout = std::chrono::milliseconds(0)});
  // The lease keeps the write transaction open until it is destroyed at the end of the test.
  util::Result<Lease> holder = app_->db().acquire(none_);
  ASSERT_TRUE(holder->beginWrite().has_value());
  const std::string busy = "database is locked (5) (SQLITE_BUSY)";
  EXPECT_EQ(
      errorOf(other->addText(none_, {.title = "t", .text = "other", .source = "", .tags = {}})),
      busy);
  EXPECT_EQ(errorOf(other->addFact(none_, {.subject = "s",
                                           .predicate = "p",
                                           .value = "v",
                                           .source = "",
                                           .confidence = 0,
                                           .tags = {}})),
            busy);
  EXPECT_EQ(errorOf(other->update(none_, {.id = id, .title = "x", .content = {}, .tags = {}})),
            busy);
  EXPECT_EQ(errorOf(other->deleteEntry(none_, {.kind = "text", .id = id})), busy);
  // Readers go on beside the writer.
  util::Result<StatsOutput> stats = other->stats(none_, {});
  ASSERT_TRUE(stats.has_value()) << stats.error().message();
  EXPECT_EQ(stats->text_items, 1);
}

// Sixteen threads split over two Apps add the same text. Every call is expected to succeed with id
// 1 and exactly one to report a fresh row, so the duplicate check and the insert must not
// interleave across connections.
TEST_F(AppTest, EqualAddsAtOnceStoreOneRow) {
  auto second = openApp(path_);  // another process on the same file
  constexpr int kThreads = 16;
  // Each slot starts as an error, so a thread that never ran fails the check.
  std::vector<util::Result<AddTextOutput>> results(kThreads, util::Error("not run"));
  {
    // jthreads join when destroyed at the end of this block, so every result is written before it
    // is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        const App& app = i % 2 == 0 ? *app_ : *second;
        results[i] = app.addText(
            none_, {.title = "t" + std::to_string(i), .text = "same", .source = "", .tags = {}});
      });
    }
  }
  int fresh = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->id, 1);
    fresh += result->already_exists ? 0 : 1;
  }
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(counts().text_items, 1);
}

// Eight threads split over two Apps each add 20 distinct texts and facts, and every fifth
// iteration tries to delete fact 1. Whether a delete finds fact 1 depends on timing, so successful
// deletes are counted and the fact total is 8 × 20 = 160 minus that count.
TEST_F(AppTest, DistinctAddsAtOnceAllLand) {
  auto second = openApp(path_);
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::atomic<int> failures = 0;
  std::atomic<int> deleted = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const App& app = t % 2 == 0 ? *app_ : *second;
        for (int i = 0; i < kEach; ++i) {
          const std::string n = std::to_string(t) + "-" + std::to_string(i);
          bool ok =
              app.addText(none_, {.title = "t", .text = "text " + n, .source = "", .tags = {}})
                  .has_value();
          ok = ok && app.addFact(none_, {.subject = "s",
                                         .predicate = "p",
                                         .value = n,
                                         .source = "",
                                         .confidence = 0,
                                         .tags = {}})
                         .has_value();
          if (i % 5 == 0) {
            util::Result<DeleteOutput> removed = app.deleteEntry(none_, {.kind = "fact", .id = 1});
            ok = ok && removed.has_value();
            if (ok && removed->deleted) ++deleted;
          }
          // With the default busy timeout, contention between the two Apps is expected to be
          // waited out, so no call should fail.
          if (!ok) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  StatsOutput stats = counts();
  EXPECT_EQ(stats.text_items, kThreads * kEach);
  EXPECT_EQ(stats.facts, kThreads * kEach - deleted);
  // The FTS indexes must still match their tables after the interleaved adds and deletes.
  EXPECT_EQ(integrity(), "ok");
}

}  // namespace
}  // namespace larkhold::store
