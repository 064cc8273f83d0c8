/*
 * Answers the stats tool. One lease runs two cached count statements, one per content table, and
 * returns both counts together with the database path.
 */
#include <string_view>

#include "store/app.h"

namespace larkhold::store {

namespace {

// Steps once and reads column 0. An aggregate count(*) without GROUP BY yields one row, so the 0
// branch is reached only if no row comes back. The Statement is reset when it goes away at return.
util::Result<int64_t> count(Lease& lease, std::string_view sql) {
  util::Result<Statement> stmt = lease.prepare(sql);
  if (!stmt) return stmt.error();
  util::Result<bool> row = stmt->step();
  if (!row) return row.error();
  return *row ? stmt->columnInt64(0) : 0;
}

}  // namespace

util::Result<StatsOutput> App::stats(const std::stop_token& stop, const StatsInput&) const {
  util::Result<Lease> lease = db_->acquire(stop);
  if (!lease) return lease.error();
  // Two statements, no transaction: each count is of the moment it runs.
  util::Result<int64_t> text_items = count(*lease, "SELECT count(*) FROM knowledge_text");
  if (!text_items) return text_items.error();
  util::Result<int64_t> facts = count(*lease, "SELECT count(*) FROM knowledge_fact");
  if (!facts) return facts.error();
  return StatsOutput{.text_items = *text_items, .facts = *facts, .db_path = db_path_};
}

}  // namespace larkhold::store
