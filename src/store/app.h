// App, the one application object, and the store's operations, one tool handler each.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/records.h"
#include "util/error.h"

namespace larkhold::store {

// Opens the store at `db_path` (absolute, used unchanged): the connection pool with its first
// connection. SQLite creates the file, empty, when it does not exist.
util::Result<std::unique_ptr<Db>> openStore(const std::string& db_path, DbOptions options = {});

// The tag list as stored: the tags in their order, each unchanged, joined by one comma; the
// empty text for no tags.
std::string tagList(const std::vector<std::string>& tags);

// The database handle and the path of its file, shared by every tool call.
// Thread safety: every operation may run concurrently with any other; the App holds no state
// that changes after construction. Each operation takes the call's context (`stop`): a stop
// requested before or during one of its statements ends it with util::canceledError(), and
// the call stores nothing. Database errors come back unchanged in the database error text.
class App {
 public:
  App(std::unique_ptr<Db> db, std::string db_path);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Db& db() const { return *db_; }
  const std::string& dbPath() const { return db_path_; }

  // Applies the schema script; see store::migrate.
  util::Status migrate() const;

  // Counts both tables with two separate statements.
  util::Result<StatsOutput> stats(const std::stop_token& stop, const StatsInput& in) const;

  // Stores a text item unless one with the same trimmed content exists, whose id is then the
  // answer. The check and the insert form one write transaction, so equal calls arriving
  // together store one row.
  // Errors: "title and text are required".
  util::Result<AddTextOutput> addText(const std::stop_token& stop, const AddTextInput& in) const;

  // Stores a fact unless one with the same trimmed subject, predicate and value exists.
  // A confidence of 0 means "not given" and becomes 1.
  // Errors: "subject, predicate and value are required", "confidence must be between 0 and 1".
  util::Result<AddFactOutput> addFact(const std::stop_token& stop, const AddFactInput& in) const;

  // Replaces the title, content or tags of one text item, reading and writing it in one write
  // transaction. A missing item answers updated=false.
  // Errors: "id must be positive", "at least one of title, content or tags is required", and,
  // for an existing item, "title must not be empty", "content must not be empty".
  util::Result<UpdateOutput> update(const std::stop_token& stop, const UpdateInput& in) const;

  // Removes one text item ("text") or fact ("fact") by id; a missing row answers deleted=false.
  // Errors: "kind must be text or fact".
  util::Result<DeleteOutput> deleteEntry(const std::stop_token& stop, const DeleteInput& in) const;

 private:
  const std::unique_ptr<Db> db_;
  const std::string db_path_;
};

}  // namespace larkhold::store
