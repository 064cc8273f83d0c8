#include <string_view>

#include "store/app.h"

namespace larkhold::store {

namespace {

// The table name is never taken from the call: one statement per table of the fixed pair.
constexpr std::string_view kDeleteText = "DELETE FROM knowledge_text WHERE id=?";
constexpr std::string_view kDeleteFact = "DELETE FROM knowledge_fact WHERE id=?";

}  // namespace

util::Result<DeleteOutput> App::deleteEntry(const std::stop_token& stop,
                                            const DeleteInput& in) const {
  std::string_view sql;
  if (in.kind == "text") {
    sql = kDeleteText;
  } else if (in.kind == "fact") {
    sql = kDeleteFact;
  } else {
    return util::Error("kind must be text or fact");
  }

  util::Result<Lease> lease = db_->acquire(stop);
  if (!lease) return lease.error();
  util::Result<Statement> remove = lease->prepare(sql);
  if (!remove) return remove.error();
  remove->bindInt64(1, in.id);
  if (util::Status done = remove->run(); !done) return done.error();
  // Rows the statement itself removed; the trigger's index removals are not counted.
  return DeleteOutput{.deleted = lease->changes() > 0};
}

}  // namespace larkhold::store
