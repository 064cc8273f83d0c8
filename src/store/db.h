// The database access layer: a pool of SQLite connections, leases that hand one connection to
// one thread, and cached prepared statements that stop when the call's context is cancelled.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace larkhold::store {

// The one-line form of every SQLite error: "description: message (code)", or
// "description (code)" when the message is the description itself, with " (SQLITE_BUSY)"
// after the plain busy code 5. `code` is the (extended) result code of the failed call and
// `message` SQLite's message for it.
util::Error dbError(int code, const char* message);
// The same for the last failed call on `db`.
util::Error dbError(int code, sqlite3* db);

struct DbOptions {
  // How long a write waits for another connection's write before it fails with the busy
  // error. Zero fails at once.
  std::chrono::milliseconds busy_timeout{5000};
};

namespace internal {
struct Connection;
struct CachedStatement;
}  // namespace internal

// One step-by-step run of a cached prepared statement. Binding and reading follow SQLite's
// rules (parameters and columns as SQLite numbers them: parameters from 1, columns from 0).
// The statement is reset and its bindings cleared when the object goes away, so texts bound
// with bindText need only outlive it.
// Thread safety: belongs to the thread that holds the lease.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // REQUIRES: text outlives this object or the next bind of the same parameter.
  Statement& bindText(int index, std::string_view text);
  Statement& bindInt64(int index, int64_t value);
  Statement& bindDouble(int index, double value);

  // true with a row to read, false when the rows have run out. A cancelled context gives
  // util::canceledError(); any other failure the database error text.
  util::Result<bool> step();
  // Steps until the rows run out, ignoring them.
  util::Status run();

  int columnCount() const { return sqlite3_column_count(stmt_); }
  int64_t columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }
  // Valid until the next step or the end of this object.
  std::string_view columnText(int column) const;
  // The copy a caller keeps.
  std::string columnString(int column) const { return std::string(columnText(column)); }

 private:
  friend class Lease;
  Statement(internal::Connection* conn, internal::CachedStatement* entry);

  internal::Connection* conn_;
  internal::CachedStatement* entry_;  // nullptr once moved from
  sqlite3_stmt* stmt_;
  int bind_error_ = SQLITE_OK;  // the first failed bind, reported by step
};

class Db;

// One connection of the pool, held by one thread until the lease goes away. While held, a
// progress handler ends any running statement with SQLITE_INTERRUPT once the lease's stop
// token is requested. On return an open transaction is rolled back.
// Lifecycle: must not outlive its Db, and the stop token given to Db::acquire must outlive it.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  // The cached prepared statement for `sql` (prepared on first use on this connection).
  // REQUIRES: no other Statement of the same text from this lease is alive.
  util::Result<Statement> prepare(std::string_view sql);

  // Prepares, runs and resets one cached statement with no parameters, ignoring rows
  // (BEGIN IMMEDIATE, COMMIT).
  util::Status exec(std::string_view sql);

  // A write transaction that takes the write lock when it begins, so that the busy handler
  // waits for another writer. A deferred transaction that reads first could not wait: in WAL
  // mode its snapshot would be stale once the other writer commits (SQLITE_BUSY_SNAPSHOT).
  // Writers of one Db first queue for their turn in arrival order (see Db::enterWriter), and
  // only the one whose turn it is meets writers of other processes in the busy handler.
  // A lease returned with its transaction open rolls it back.
  util::Status beginWrite();
  util::Status commit();

  // Runs a text of several statements one after another: each is prepared, stepped once (its
  // rows ignored) and finalized. The first failure ends the run and is returned; the statements
  // before it stay applied. Nothing is cached.
  util::Status execScript(std::string_view script);

  int64_t lastInsertRowid() const;
  int64_t changes() const;
  sqlite3* handle() const;

 private:
  friend class Db;
  Lease(Db* db, internal::Connection* conn, const std::stop_token* stop);
  util::Status checkStop() const;

  Db* db_;
  internal::Connection* conn_;  // nullptr once moved from
};

// A pool of connections to one SQLite file, with no fixed size: a lease takes an idle
// connection or opens a new one, and returns it for reuse. Every connection opens the file
// read-write (creating it if missing), with extended result codes, and waits for other writers
// up to DbOptions::busy_timeout, giving up early when its call is cancelled.
// Thread safety: safe for concurrent use. Lifecycle: outlives every lease it gave.
class Db {
 public:
  // Opens the pool and its first connection, which stays idle for the first lease.
  static util::Result<std::unique_ptr<Db>> open(std::string path, DbOptions options = {});

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // A connection for one thread. A stop already requested gives util::canceledError();
  // a connection that cannot be opened the database error text.
  // REQUIRES: `stop` outlives the lease.
  util::Result<Lease> acquire(const std::stop_token& stop);

  const std::string& path() const { return path_; }

 private:
  friend class Lease;
  Db(std::string path, DbOptions options);
  util::Result<internal::Connection*> openConnection() const;
  void release(internal::Connection* conn);
  // Waits, in arrival order, until no other lease of this Db is writing, for at most the busy
  // timeout; then `conn` writes. A timeout gives the busy error, a stop the cancellation.
  util::Status enterWriter(internal::Connection* conn);
  // Ends `conn`'s turn, if it has one.
  void leaveWriter(internal::Connection* conn);

  const std::string path_;
  const DbOptions options_;

  std::mutex mu_;
  // Connections not leased, ready for reuse. Guarded by mu_.
  std::vector<internal::Connection*> idle_;
  // Leases not yet returned. Guarded by mu_.
  int leased_ = 0;

  // Writers of this process take turns here rather than in SQLite's busy handler, whose naps
  // grow to 100 ms: there a writer that has waited long keeps losing to new ones still napping
  // 1 ms, until it fails with the busy error although the writes before it were short.
  std::mutex write_mu_;
  std::condition_variable_any write_cv_;
  // Connections waiting for their turn, oldest first. Guarded by write_mu_.
  std::deque<internal::Connection*> write_queue_;
  // The connection whose turn it is, or nullptr. Guarded by write_mu_.
  internal::Connection* writer_ = nullptr;
};

}  // namespace larkhold::store
