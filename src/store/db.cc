/*
 * A pool of SQLite connections with per-call cancellation and one writer at a time. Db::acquire
 * hands out a Lease that owns one Connection, reusing an idle one or opening a new one. The Lease
 * ties the call's stop token to a progress handler and a busy handler. prepare caches statements
 * per connection, and a Statement returns its cache entry when destroyed. beginWrite first waits
 * in Db's own FIFO writer queue and then issues BEGIN IMMEDIATE. On release the connection is made
 * clean again and goes back to the idle list.
 */
#include "store/db.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

namespace larkhold::store {

namespace internal {

// There is one entry per distinct SQL text per connection. prepare sets in_use, and the
// Statement's destructor clears it.
struct CachedStatement {
  std::string sql;
  sqlite3_stmt* stmt;
  bool in_use;  // a Statement object holds it
};

// A Connection is owned by Db and sits either in idle_ or in exactly one Lease.
struct Connection {
  sqlite3* db = nullptr;
  std::chrono::milliseconds busy_timeout{0};
  // The leasing call's context; nullptr while idle or when the call cannot be cancelled.
  const std::stop_token* stop = nullptr;
  // Prepared statements by SQL text. A deque keeps the addresses that Statements hold.
  std::deque<CachedStatement> cache;
};

}  // namespace internal

namespace {

using internal::CachedStatement;
using internal::Connection;

// VM instructions between two looks at the stop token: often enough to stop a long statement
// within a fraction of a millisecond, rarely enough to cost nothing measurable.
constexpr int kProgressInstructions = 1000;

// This is the progress handler. A nonzero return makes SQLite abort the running statement with
// SQLITE_INTERRUPT, which statementError reports as cancellation.
int stopRequested(void* arg) {
  const auto* conn = static_cast<const Connection*>(arg);
  return conn->stop != nullptr && conn->stop->stop_requested() ? 1 : 0;
}

// SQLite's own busy_timeout schedule, but a cancelled call stops waiting at the next pause.
int waitForWriter(void* arg, int count) {
  // count is the number of earlier waits for this lock. With a 100 ms timeout and count 5, waited
  // is 1+2+5+10+15=33, and the next sleep is min(20, 67)=20. Returning 0 makes SQLite give up with
  // SQLITE_BUSY. A timeout of 0 gives up at once.
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kSteps = sizeof(kDelaysMs) / sizeof(kDelaysMs[0]);
  const auto* conn = static_cast<const Connection*>(arg);
  if (conn->stop != nullptr && conn->stop->stop_requested()) return 0;
  int64_t waited = 0;
  for (int i = 0; i < count && i < kSteps; ++i) waited += kDelaysMs[i];
  // Past the table, each further wait is counted at the last delay, 100 ms.
  if (count > kSteps) waited += int64_t{count - kSteps} * kDelaysMs[kSteps - 1];
  const int64_t timeout = conn->busy_timeout.count();
  if (waited >= timeout) return 0;
  const int64_t delay = std::min<int64_t>(kDelaysMs[std::min(count, kSteps - 1)], timeout - waited);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return 1;
}

// A failed statement: a cancelled call reports the cancellation, whether the progress handler
// interrupted it or the busy handler gave up because of it.
util::Error statementError(const Connection* conn, int code) {
  if (code == SQLITE_INTERRUPT) return util::canceledError();
  // Extended result codes are on, so the low byte is masked to catch every BUSY variant.
  if ((code & 0xFF) == SQLITE_BUSY && conn->stop != nullptr && conn->stop->stop_requested()) {
    return util::canceledError();
  }
  return dbError(code, conn->db);
}

// Cached statements are finalized first, because sqlite3_close refuses a handle that still has
// unfinalized statements.
void closeConnection(Connection* conn) {
  for (CachedStatement& entry : conn->cache) sqlite3_finalize(entry.stmt);
  sqlite3_close(conn->db);
  delete conn;
}

}  // namespace

// The text has the form "description: message (code)", where the message is left out when it
// equals the description. The primary SQLITE_BUSY code alone also gets " (SQLITE_BUSY)" appended.
util::Error dbError(int code, const char* message) {
  const char* description = sqlite3_errstr(code);
  if (message == nullptr) message = description;
  std::string text;
  text.reserve(std::strlen(description) + std::strlen(message) + 32);
  text.append(description);
  if (std::strcmp(message, description) != 0) text.append(": ").append(message);
  text.append(" (").append(std::to_string(code)).append(")");
  if (code == SQLITE_BUSY) text.append(" (SQLITE_BUSY)");
  return util::Error(std::move(text));
}

util::Error dbError(int code, sqlite3* db) { return dbError(code, sqlite3_errmsg(db)); }

// --- Statement

Statement::Statement(Connection* conn, CachedStatement* entry)
    : conn_(conn), entry_(entry), stmt_(entry->stmt) {}

// The moved-from object gets a null entry_, so its destructor leaves the cache entry alone.
Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_),
      entry_(std::exchange(other.entry_, nullptr)),
      stmt_(other.stmt_),
      bind_error_(other.bind_error_) {}

// The statement is reset and its bindings cleared before the entry is marked free, so the next
// prepare of the same SQL starts clean.
Statement::~Statement() {
  if (entry_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  entry_->in_use = false;
}

Statement& Statement::bindText(int index, std::string_view text) {
  // SQLite takes a null pointer as NULL, but every text here is a text, the empty one included.
  const char* data = text.data() != nullptr ? text.data() : "";
  // With SQLITE_STATIC, SQLite does not copy the text. The caller's data must stay alive until the
  // statement is done stepping.
  const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  // Only the first bind failure is kept, and the next step() reports it.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Statement& Statement::bindInt64(int index, int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Statement& Statement::bindDouble(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

util::Result<bool> Statement::step() {
  if (bind_error_ != SQLITE_OK) return dbError(bind_error_, conn_->db);
  // The stop token is checked only before a fresh start. Once the statement is running, the
  // progress handler does the checking.
  if (!sqlite3_stmt_busy(stmt_) && conn_->stop != nullptr && conn_->stop->stop_requested()) {
    return util::canceledError();
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return statementError(conn_, rc);
}

// Steps until SQLITE_DONE and discards any rows.
util::Status Statement::run() {
  for (;;) {
    util::Result<bool> row = step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

// A NULL column gives an empty view. The view is valid only until the next step or reset.
std::string_view Statement::columnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// --- Lease

Lease::Lease(Db* db, Connection* conn, const std::stop_token* stop) : db_(db), conn_(conn) {
  // A token that can never be requested needs no handler, and then costs nothing per statement.
  if (stop->stop_possible()) {
    conn_->stop = stop;
    // The handler receives the Connection and reads its stop pointer. release removes both.
    sqlite3_progress_handler(conn_->db, kProgressInstructions, stopRequested, conn_);
  }
}

Lease::Lease(Lease&& other) noexcept : db_(other.db_), conn_(std::exchange(other.conn_, nullptr)) {}

// A moved-from Lease has a null conn_ and returns nothing.
Lease::~Lease() {
  if (conn_ != nullptr) db_->release(conn_);
}

util::Status Lease::checkStop() const {
  if (conn_->stop != nullptr && conn_->stop->stop_requested()) return util::canceledError();
  return {};
}

// A cached statement is reused when its SQL text matches. The assert forbids holding two
// Statements for the same SQL on one lease at the same time.
util::Result<Statement> Lease::prepare(std::string_view sql) {
  if (util::Status stopped = checkStop(); !stopped) return stopped.error();
  for (CachedStatement& entry : conn_->cache) {
    if (entry.sql == sql) {
      assert(!entry.in_use);
      entry.in_use = true;
      return Statement(conn_, &entry);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(conn_->db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return statementError(conn_, rc);
  // REQUIRES of the callers: the text holds a statement. An empty one would prepare to null.
  assert(stmt != nullptr);
  // A deque's emplace_back leaves existing elements in place, so the entry pointers held by other
  // Statements stay valid.
  CachedStatement& entry = conn_->cache.emplace_back(CachedStatement{std::string(sql), stmt, true});
  return Statement(conn_, &entry);
}

util::Status Lease::exec(std::string_view sql) {
  util::Result<Statement> stmt = prepare(sql);
  if (!stmt) return stmt.error();
  return stmt->run();
}

// These statements are prepared uncached and stepped once each, so only the first row of a
// row-returning statement is read.
util::Status Lease::execScript(std::string_view script) {
  const char* tail = script.data();
  const char* const end = script.data() + script.size();
  while (tail < end) {
    if (util::Status stopped = checkStop(); !stopped) return stopped;
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(conn_->db, tail, static_cast<int>(end - tail), &stmt, &next);
    if (rc != SQLITE_OK) return statementError(conn_, rc);
    if (stmt == nullptr) break;  // only white space or comments were left
    tail = next;
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      util::Error error = statementError(conn_, rc);
      sqlite3_finalize(stmt);
      return error;
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

// The connection joins the pool's own writer queue before BEGIN IMMEDIATE, so pool writers wait
// here rather than in SQLite's busy handler. If BEGIN fails, the slot is freed by release.
util::Status Lease::beginWrite() {
  if (util::Status turn = db_->enterWriter(conn_); !turn) return turn;
  return exec("BEGIN IMMEDIATE");
}

// The writer slot is kept if COMMIT fails. release then rolls back and frees it.
util::Status Lease::commit() {
  util::Status done = exec("COMMIT");
  if (done) db_->leaveWriter(conn_);
  return done;
}

int64_t Lease::lastInsertRowid() const { return sqlite3_last_insert_rowid(conn_->db); }
int64_t Lease::changes() const { return sqlite3_changes64(conn_->db); }
sqlite3* Lease::handle() const { return conn_->db; }

// --- Db

Db::Db(std::string path, DbOptions options) : path_(std::move(path)), options_(options) {}

// The first connection is opened at once, so a path that cannot be opened fails here rather than
// at the first call.
util::Result<std::unique_ptr<Db>> Db::open(std::string path, DbOptions options) {
  std::unique_ptr<Db> db(new Db(std::move(path), options));
  util::Result<Connection*> first = db->openConnection();
  if (!first) return first.error();
  db->idle_.push_back(*first);
  return db;
}

// Only idle connections are closed. Every Lease must have been returned before the Db is
// destroyed.
Db::~Db() {
  assert(leased_ == 0);
  for (Connection* conn : idle_) closeConnection(conn);
}

// NOMUTEX is used because each connection serves one Lease at a time.
util::Result<Connection*> Db::openConnection() const {
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(path_.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // Without a handle there is no connection message, so the generic text for the code is used.
    util::Error error = handle != nullptr ? dbError(rc, handle) : dbError(rc, sqlite3_errstr(rc));
    sqlite3_close(handle);
    return error;
  }
  sqlite3_extended_result_codes(handle, 1);
  auto* conn = new Connection;
  conn->db = handle;
  conn->busy_timeout = options_.busy_timeout;
  // A custom busy handler replaces busy_timeout, so that a cancelled call stops waiting at its
  // next pause.
  sqlite3_busy_handler(handle, waitForWriter, conn);
  return conn;
}

// leased_ is counted before a new connection is opened, so the destructor's assert sees
// connections that are still being opened.
util::Result<Lease> Db::acquire(const std::stop_token& stop) {
  if (stop.stop_requested()) return util::canceledError();
  Connection* conn = nullptr;
  {
    std::scoped_lock lock(mu_);
    if (!idle_.empty()) {
      conn = idle_.back();
      idle_.pop_back();
    }
    ++leased_;
  }
  if (conn == nullptr) {
    // Opening touches the file, so it happens outside the lock.
    util::Result<Connection*> opened = openConnection();
    if (!opened) {
      std::scoped_lock lock(mu_);
      --leased_;
      return opened.error();
    }
    conn = *opened;
  }
  // The Lease keeps a pointer to `stop`, so the token must outlive the Lease.
  return Lease(this, conn, &stop);
}

// The order is: drop the stop handler, roll back any open transaction, free the writer slot, and
// only then make the connection idle again.
void Db::release(Connection* conn) {
#ifndef NDEBUG
  for (const CachedStatement& entry : conn->cache) assert(!entry.in_use);
#endif
  if (conn->stop != nullptr) {
    sqlite3_progress_handler(conn->db, 0, nullptr, nullptr);
    conn->stop = nullptr;
  }
  // A call that failed or was cancelled inside its transaction leaves it open; the next
  // holder must start clean.
  if (!sqlite3_get_autocommit(conn->db))
    sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  // This is a no-op unless this connection holds the writer slot.
  leaveWriter(conn);
  std::scoped_lock lock(mu_);
  idle_.push_back(conn);
  --leased_;
}

// Waiters queue in FIFO order and are served one at a time. The wait ends when this connection is
// first and no writer is active, when a stop is requested, or when busy_timeout runs out. Because
// the predicate is checked first, a timeout of 0 still succeeds if the slot is free and this
// connection is first.
util::Status Db::enterWriter(Connection* conn) {
  // A default-constructed token can never be stopped, so calls without a stop token wait only on
  // the timeout.
  static const std::stop_token kNeverStops;
  const std::stop_token& stop = conn->stop != nullptr ? *conn->stop : kNeverStops;
  std::unique_lock lock(write_mu_);
  write_queue_.push_back(conn);
  const bool turn = write_cv_.wait_for(lock, stop, options_.busy_timeout, [&] {
    return writer_ == nullptr && write_queue_.front() == conn;
  });
  if (turn) {
    write_queue_.pop_front();
    writer_ = conn;
    return {};
  }
  // Giving up: the writer behind may now be first.
  write_queue_.erase(std::find(write_queue_.begin(), write_queue_.end(), conn));
  lock.unlock();
  write_cv_.notify_all();
  if (stop.stop_requested()) return util::canceledError();
  // The error matches SQLite's own busy error, so callers see one form for both kinds of wait.
  return dbError(SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY));
}

void Db::leaveWriter(Connection* conn) {
  {
    std::scoped_lock lock(write_mu_);
    if (writer_ != conn) return;
    writer_ = nullptr;
  }
  write_cv_.notify_all();
}

}  // namespace larkhold::store
