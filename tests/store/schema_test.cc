#include "store/schema.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace larkhold::store {
namespace {

using testing::TempDir;

std::unique_ptr<Db> openDb(const std::string& path) {
  util::Result<std::unique_ptr<Db>> db = Db::open(path);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  return std::move(db).value();
}

// Every row of sqlite_master as "type name sql", in a fixed order.
std::vector<std::string> schemaRows(Db& db) {
  std::stop_token none;
  util::Result<Lease> lease = db.acquire(none);
  EXPECT_TRUE(lease.has_value());
  // The ORDER BY makes the row lists comparable between runs and files. ifnull keeps rows that
  // have no SQL text from turning the whole concatenation NULL.
  util::Result<Statement> rows = lease->prepare(
      "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY type, "
      "name");
  std::vector<std::string> out;
  while (rows->step().value()) out.push_back(rows->columnString(0));
  return out;
}

// Prepares sql on a new lease, steps once and returns column 0 of the first row as a string. Both
// the statement and the lease are released on return.
std::string firstText(Db& db, std::string_view sql) {
  std::stop_token none;
  util::Result<Lease> lease = db.acquire(none);
  util::Result<Statement> stmt = lease->prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << stmt.error().message();
  util::Result<bool> row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row);
  return stmt->columnString(0);
}

TEST(SchemaTest, ScriptLayout) {
  // The exact length is pinned, so any change to the size of the script fails this test.
  EXPECT_EQ(kSchema.size(), 2667u);
  EXPECT_EQ(kSchema.front(), '\n');
  EXPECT_TRUE(kSchema.ends_with("\nEND;"));
  EXPECT_TRUE(kSchema.starts_with("\nPRAGMA journal_mode=WAL;\nPRAGMA foreign_keys=ON;\n\nCREATE"));
  // The CREATE of knowledge_fact comes directly after the END of a trigger, separated by one blank
  // line.
  EXPECT_NE(kSchema.find("END;\n\nCREATE TABLE IF NOT EXISTS knowledge_fact (\n"),
            std::string_view::npos);
}

TEST(SchemaTest, MigrateCreatesTheFileFormat) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  ASSERT_TRUE(migrate(*db).has_value());

  const std::vector<std::string> want = {"knowledge_fact table",      "knowledge_fact_ad trigger",
                                         "knowledge_fact_ai trigger", "knowledge_fact_au trigger",
                                         "knowledge_fact_fts table",  "knowledge_text table",
                                         "knowledge_text_ad trigger", "knowledge_text_ai trigger",
                                         "knowledge_text_au trigger", "knowledge_text_fts table"};
  std::vector<std::string> got;
  {
    std::stop_token none;
    util::Result<Lease> lease = db->acquire(none);
    // The escaped pattern drops names that contain "fts_", which are the tables created alongside
    // each _fts table. The _fts tables themselves have no underscore after "fts", so they stay in
    // the list.
    util::Result<Statement> objects = lease->prepare(
        "SELECT name || ' ' || type FROM sqlite_master WHERE name NOT LIKE '%fts\\_%' ESCAPE '\\' "
        "ORDER BY name");
    while (objects->step().value()) got.push_back(objects->columnString(0));
  }
  EXPECT_EQ(got, want);

  // SQLite keeps each CREATE statement as the script wrote it, less its IF NOT EXISTS.
  std::string stored_form(kSchema);
  for (size_t at; (at = stored_form.find("IF NOT EXISTS ")) != std::string::npos;) {
    // 14 is the length of "IF NOT EXISTS ", including its trailing space.
    stored_form.erase(at, 14);
  }
  for (const std::string& object : want) {
    const std::string name = object.substr(0, object.find(' '));
    SCOPED_TRACE(name);
    const std::string sql =
        firstText(*db, "SELECT sql FROM sqlite_master WHERE name='" + name + "'");
    // The stored SQL followed by ";" must appear verbatim in the stripped script, so each object
    // is stored character for character as written.
    EXPECT_NE(stored_form.find(sql + ";"), std::string::npos) << sql;
  }

  // WAL is recorded in the file: a connection opened later sees it.
  auto other = openDb(dir.file("k.db"));
  EXPECT_EQ(firstText(*other, "PRAGMA journal_mode"), "wal");
}

TEST(SchemaTest, SecondRunChangesNothing) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  ASSERT_TRUE(migrate(*db).has_value());
  const std::vector<std::string> before = schemaRows(*db);
  // The second run must succeed and leave every sqlite_master row identical, so each statement in
  // the script can be run again.
  ASSERT_TRUE(migrate(*db).has_value());
  EXPECT_EQ(schemaRows(*db), before);
}

TEST(SchemaTest, RunStoppedHalfWayIsCompletedByTheNext) {
  TempDir dir;
  auto reference = openDb(dir.file("ref.db"));
  ASSERT_TRUE(migrate(*reference).has_value());

  auto db = openDb(dir.file("k.db"));
  std::stop_token none;
  {
    // An index already named like the second table makes its CREATE fail.
    util::Result<Lease> lease = db->acquire(none);
    ASSERT_TRUE(lease->exec("CREATE TABLE blocker(x)").has_value());
    // The index takes the name knowledge_fact, so the script's CREATE TABLE knowledge_fact fails
    // on it.
    ASSERT_TRUE(lease->exec("CREATE INDEX knowledge_fact ON blocker(x)").has_value());
  }
  util::Status first = migrate(*db);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(),
            "SQL logic error: there is already an index named knowledge_fact (1)");
  EXPECT_EQ(firstText(*db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'knowledge_fact%'"),
            "1");  // only the blocking index
  // The knowledge_text objects, created before the failure, match the reference in number. migrate
  // therefore keeps the statements that ran before an error instead of undoing them.
  EXPECT_EQ(firstText(*db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'knowledge_text%'"),
            firstText(*reference,
                      "SELECT count(*) FROM sqlite_master WHERE name LIKE 'knowledge_text%'"));
  {
    util::Result<Lease> lease = db->acquire(none);
    // Dropping the table also drops its index, which frees the name knowledge_fact and leaves no
    // extra rows to spoil the later comparison.
    ASSERT_TRUE(lease->exec("DROP TABLE blocker").has_value());
  }
  ASSERT_TRUE(migrate(*db).has_value());
  EXPECT_EQ(schemaRows(*db), schemaRows(*reference));
}

TEST(SchemaTest, FileThatIsNotADatabaseFailsMigrate) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // 64 lines of text make the file long enough that migrate's first statement reads it and fails
  // with code 26.
  for (int i = 0; i < 64; ++i) std::fputs("not a database at all, just some lines of text\n", f);
  std::fclose(f);
  auto db = openDb(path);
  util::Status status = migrate(*db);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "file is not a database (26)");
}

}  // namespace
}  // namespace larkhold::store
