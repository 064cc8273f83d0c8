/*
 * Tests how the store's SQLite wrapper opens files, lends connections as leases and reports errors
 * as one-line text. A Db is opened on a file in a temporary directory, and acquire hands out a
 * Lease that wraps one connection. Statements run on the lease through exec, execScript and
 * prepare, which returns a Statement to step and read. Each wait (for a lease, for the write lock
 * or for a running statement) ends early when the stop token given to acquire is stopped, and the
 * error text is then "context canceled". When a lease is dropped, its connection goes back to the
 * pool, and any transaction still open on it is rolled back.
 */
#include "store/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace larkhold::store {
namespace {

using testing::TempDir;

std::unique_ptr<Db> openDb(const std::string& path, DbOptions options = {}) {
  util::Result<std::unique_ptr<Db>> db = Db::open(path, options);
  // This is EXPECT rather than ASSERT, so the test goes on running. The error message is added to
  // the output so the SQLite reason appears in the failure log.
  EXPECT_TRUE(db.has_value()) << db.error().message();
  return std::move(db).value();
}

std::string errorOf(const util::Status& status) {
  // A fixed string is used for success so that EXPECT_EQ can compare success and failure the same
  // way and print the actual message on a mismatch.
  return status.has_value() ? "(no error)" : status.error().message();
}

// The cases show the message format. When the message equals the code's own description, the
// result is the message followed by the code. Otherwise it is the description, a colon, the
// message and the code. The "(SQLITE_BUSY)" mark appears only for the primary busy code 5, not for
// the extended code 517.
TEST(DbTest, ErrorTextForms) {
  struct Case {
    const char* name;
    int code;
    const char* message;
    std::string_view want;
  } const kCases[] = {
      {"message equal to description", SQLITE_BUSY, "database is locked",
       "database is locked (5) (SQLITE_BUSY)"},
      {"message of its own", SQLITE_ERROR, "unterminated string",
       "SQL logic error: unterminated string (1)"},
      {"extended code, no busy mark", SQLITE_BUSY_SNAPSHOT, "database is locked",
       "database is locked (517)"},
      {"extended code with message", SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: t.x",
       "constraint failed: NOT NULL constraint failed: t.x (1299)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dbError(c.code, c.message).message(), c.want);
  }
}

TEST(DbTest, SqliteErrorsReachTheCallerInOneLine) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  // A default-constructed stop_token has no stop state, so it can never report a stop and acquire
  // or statements run on it are never cancelled.
  std::stop_token none;
  util::Result<Lease> lease = db->acquire(none);
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ(errorOf(lease->exec("SELEC 1")), "SQL logic error: near \"SELEC\": syntax error (1)");
  EXPECT_EQ(errorOf(lease->exec("SELECT 'abc")),
            "SQL logic error: unrecognized token: \"'abc\" (1)");
  ASSERT_TRUE(lease->exec("CREATE TABLE t(x NOT NULL)").has_value());
  EXPECT_EQ(errorOf(lease->exec("INSERT INTO t VALUES(NULL)")),
            "constraint failed: NOT NULL constraint failed: t.x (1299)");
}

TEST(DbTest, FileThatIsNotADatabase) {
  TempDir dir;
  const std::string path = dir.file("junk.db");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a database, only text that fills the header and more of it....\n", f);
  std::fclose(f);
  // Opening and acquiring both succeed on this text file. The bad header is reported only by the
  // first statement that reads the file.
  auto db = openDb(path);
  std::stop_token none;
  util::Result<Lease> lease = db->acquire(none);
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ(errorOf(lease->execScript("PRAGMA journal_mode=WAL;")), "file is not a database (26)");
}

TEST(DbTest, UnopenablePathFailsOnOpen) {
  TempDir dir;
  // The parent directory "missing" does not exist, so open fails at once with SQLite code 14.
  util::Result<std::unique_ptr<Db>> db = Db::open(dir.file("missing/k.db"));
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message(), "unable to open database file (14)");
}

TEST(DbTest, ExecScriptRunsStatementsInOrderAndStopsAtTheFirstFailure) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  std::stop_token none;
  util::Result<Lease> lease = db->acquire(none);
  ASSERT_TRUE(lease.has_value());
  // Blank lines and the "--" comment line are skipped. The second CREATE fails, so b is never
  // created. The first CREATE is not undone, so sqlite_master afterwards lists only "a".
  EXPECT_EQ(errorOf(lease->execScript("\n  CREATE TABLE a(x);\n\n-- note\nCREATE TABLE a(y);\n"
                                      "CREATE TABLE b(z);")),
            "SQL logic error: table a already exists (1)");
  util::Result<Statement> tables = lease->prepare("SELECT group_concat(name) FROM sqlite_master");
  ASSERT_TRUE(tables.has_value());
  ASSERT_TRUE(tables->step().value());
  EXPECT_EQ(tables->columnText(0), "a");
}

// Holds the write lock of the file through its own pool, as another process would.
class WriteLock {
 public:
  // The constructor opens a separate Db on the same file and takes the write lock with beginWrite.
  // The lock is held until commit is called, or until the object is destroyed and the lease rolls
  // back.
  explicit WriteLock(const std::string& path) : db_(openDb(path)) {
    util::Result<Lease> lease = db_->acquire(none_);
    EXPECT_TRUE(lease.has_value());
    lease_.emplace(std::move(lease).value());
    EXPECT_TRUE(lease_->beginWrite().has_value());
  }
  void commit() { EXPECT_TRUE(lease_->commit().has_value()); }

 private:
  std::stop_token none_;
  // db_ is declared before lease_, so lease_ is destroyed first and returns its connection while
  // its pool still exists.
  std::unique_ptr<Db> db_;
  std::optional<Lease> lease_;
};

TEST(DbTest, WriterWithoutTimeoutFailsAtOnceWithTheBusyText) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  WriteLock held(path);
  // A zero busy timeout means beginWrite does not wait at all while the other pool holds the lock.
  auto db = openDb(path, DbOptions{.busy_timeout = std::chrono::milliseconds(0)});
  std::stop_token none;
  util::Result<Lease> lease = db->acquire(none);
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ(errorOf(lease->beginWrite()), "database is locked (5) (SQLITE_BUSY)");
}

TEST(DbTest, WriterWaitsForTheOtherWriterToCommit) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  WriteLock held(path);
  auto db = openDb(path);
  // The latch makes sure the writer holds its lease before the 30 ms sleep starts, so its
  // beginWrite is most likely already waiting when the lock is released. The test passes only if
  // the default busy timeout is longer than that wait.
  std::latch trying(1);
  util::Status result;
  std::thread writer([&] {
    std::stop_token none;
    util::Result<Lease> lease = db->acquire(none);
    ASSERT_TRUE(lease.has_value());
    trying.count_down();
    result = lease->beginWrite();
  });
  trying.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  held.commit();
  writer.join();
  EXPECT_EQ(errorOf(result), "(no error)");
}

TEST(DbTest, CancelledWriterStopsWaitingForTheLock) {
  TempDir dir;
  const std::string path = dir.file("k.db");
  WriteLock held(path);
  // With a one-hour timeout, only the stop request from the canceller can end the wait within the
  // test.
  auto db = openDb(path, DbOptions{.busy_timeout = std::chrono::hours(1)});
  std::stop_source source;
  std::stop_token stop = source.get_token();
  util::Result<Lease> lease = db->acquire(stop);
  ASSERT_TRUE(lease.has_value());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    source.request_stop();
  });
  EXPECT_EQ(errorOf(lease->beginWrite()), "context canceled");
  canceller.join();
}

TEST(DbTest, StopRequestedBeforeAStatementCancelsIt) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  std::stop_source source;
  std::stop_token stop = source.get_token();
  {
    util::Result<Lease> lease = db->acquire(stop);
    ASSERT_TRUE(lease.has_value());
    // The stop is requested after the lease was granted but before any statement runs, so exec
    // fails without executing. A later acquire with the same token is refused too.
    source.request_stop();
    EXPECT_EQ(errorOf(lease->exec("SELECT 1")), "context canceled");
  }
  util::Result<Lease> lease = db->acquire(stop);
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().message(), "context canceled");
}

// A statement that would never end on its own; started() opens the latch once it runs.
TEST(DbTest, StopInterruptsARunningStatementAndLeavesTheConnectionClean) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  std::stop_source source;
  std::stop_token stop = source.get_token();
  std::latch started(1);
  {
    util::Result<Lease> lease = db->acquire(stop);
    ASSERT_TRUE(lease.has_value());
    // The function is registered only on this lease's connection, with the latch as its user data.
    // The recursive query has no end condition. started() runs once in its first row, so the
    // canceller stops the query only while it is already running.
    sqlite3_create_function(
        lease->handle(), "started", 0, SQLITE_UTF8, &started,
        [](sqlite3_context* ctx, int, sqlite3_value**) {
          static_cast<std::latch*>(sqlite3_user_data(ctx))->count_down();
          sqlite3_result_int(ctx, 1);
        },
        nullptr, nullptr);
    std::thread canceller([&] {
      started.wait();
      source.request_stop();
    });
    util::Status run = lease->exec(
        "WITH RECURSIVE c(x) AS (SELECT started() UNION ALL SELECT x+1 FROM c) "
        "SELECT count(*) FROM c");
    canceller.join();
    EXPECT_EQ(errorOf(run), "context canceled");
  }
  // The same connection, leased again for a call that is not cancelled, runs to the end.
  std::stop_token none;
  util::Result<Lease> lease = db->acquire(none);
  ASSERT_TRUE(lease.has_value());
  // The bounded query counts 1 to 100000. It returns exactly 100000, which shows that no interrupt
  // from the cancelled run is left on the connection.
  util::Result<Statement> count = lease->prepare(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<100000) "
      "SELECT count(*) FROM c");
  ASSERT_TRUE(count.has_value());
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->columnInt64(0), 100000);
}

TEST(DbTest, ReturnedLeaseRollsBackItsOpenTransaction) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  std::stop_token none;
  {
    util::Result<Lease> lease = db->acquire(none);
    // CREATE TABLE runs before beginWrite and commits on its own, so the table survives. Only the
    // INSERT belongs to the transaction that is abandoned.
    ASSERT_TRUE(lease->exec("CREATE TABLE t(x)").has_value());
    ASSERT_TRUE(lease->beginWrite().has_value());
    ASSERT_TRUE(lease->exec("INSERT INTO t VALUES(1)").has_value());
  }
  util::Result<Lease> lease = db->acquire(none);
  ASSERT_TRUE(lease->beginWrite().has_value());
  util::Result<Statement> count = lease->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  // A count of 0 shows that the INSERT was rolled back when the first lease went out of scope, not
  // left pending or committed.
  EXPECT_EQ(count->columnInt64(0), 0);
}

TEST(DbTest, LeasesHeldTogetherGetTheirOwnConnections) {
  TempDir dir;
  auto db = openDb(dir.file("k.db"));
  std::stop_token none;
  util::Result<Lease> a = db->acquire(none);
  util::Result<Lease> b = db->acquire(none);
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Both leases are alive at the same time, so the pool must open a second connection rather than
  // hand out the first one again.
  EXPECT_NE(a->handle(), b->handle());
  // Parameters are bound per statement and cleared when it is returned.
  util::Result<Statement> echo = a->prepare("SELECT ?1, ?2, ?3");
  // The text holds a NUL at index 1 and is bound with its length of 3. It comes back with the same
  // 3 bytes, so neither binding nor reading stops at the NUL.
  echo->bindText(1, std::string_view("x\0y", 3)).bindInt64(2, -7).bindDouble(3, 0.25);
  ASSERT_TRUE(echo->step().value());
  EXPECT_EQ(echo->columnText(0), std::string_view("x\0y", 3));
  EXPECT_EQ(echo->columnInt64(1), -7);
  EXPECT_EQ(echo->columnDouble(2), 0.25);
}

TEST(DbTest, WritersOfOnePoolTakeTurnsWithinTheTimeout) {
  // Eight writers keep the write lock busy far longer than the timeout in all, while each
  // waits for at most seven short turns. Polling for the lock instead, a writer that has
  // waited long naps 100 ms at a time and keeps losing to newer ones until it times out.
  TempDir dir;
  // Holding the lock takes 8 writers × 12 turns × 20 ms = 1920 ms, almost twice the 1000 ms
  // timeout. Each wait, however, covers at most 7 other turns of about 20 ms each.
  auto db = openDb(dir.file("k.db"), DbOptions{.busy_timeout = std::chrono::milliseconds(1000)});
  {
    std::stop_token none;
    util::Result<Lease> lease = db->acquire(none);
    // WAL mode is recorded in the file, so every connection the pool opens later uses it.
    ASSERT_TRUE(lease->exec("PRAGMA journal_mode=WAL").has_value());
    ASSERT_TRUE(lease->exec("CREATE TABLE t(x)").has_value());
  }
  constexpr int kWriters = 8;
  constexpr int kTurns = 12;
  // busy counts the turns whose beginWrite failed. These turns insert nothing, so the final row
  // count is 96 minus busy.
  std::atomic<int> busy{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      std::stop_token none;
      for (int turn = 0; turn < kTurns; ++turn) {
        util::Result<Lease> lease = db->acquire(none);
        ASSERT_TRUE(lease.has_value());
        if (!lease->beginWrite().has_value()) {
          ++busy;
          continue;
        }
        // The sleep happens inside the write transaction, so the lock is held for at least 20 ms
        // on every turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(lease->exec("INSERT INTO t VALUES(1)").has_value());
        ASSERT_TRUE(lease->commit().has_value());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(busy, 0);
  std::stop_token none;
  util::Result<Lease> lease = db->acquire(none);
  util::Result<Statement> count = lease->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->columnInt64(0), kWriters * kTurns - busy);
}

}  // namespace
}  // namespace larkhold::store
