#include <string>
#include <string_view>

#include "store/app.h"
#include "util/clock.h"
#include "util/text.h"

namespace larkhold::store {

namespace {

constexpr std::string_view kReadText = "SELECT title,content,tags FROM knowledge_text WHERE id=?";
constexpr std::string_view kUpdateText =
    "UPDATE knowledge_text SET title=?,content=?,tags=?,updated_at=? WHERE id=?";

}  // namespace

util::Result<UpdateOutput> App::update(const std::stop_token& stop, const UpdateInput& in) const {
  if (in.id <= 0) return util::Error("id must be positive");
  if (!in.title && !in.content && !in.tags) {
    return util::Error("at least one of title, content or tags is required");
  }

  util::Result<Lease> lease = db_->acquire(stop);
  if (!lease) return lease.error();
  // Read and write in one write transaction, so no other call changes or removes the item
  // between the two.
  if (util::Status begun = lease->beginWrite(); !begun) return begun.error();

  // The stored texts, kept only for the fields the call leaves as they are.
  std::string title;
  std::string content;
  std::string tags;
  bool found = false;
  {
    util::Result<Statement> read = lease->prepare(kReadText);
    if (!read) return read.error();
    read->bindInt64(1, in.id);
    util::Result<bool> row = read->step();
    if (!row) return row.error();
    found = *row;
    if (found) {
      if (!in.title) title = read->columnString(0);
      if (!in.content) content = read->columnString(1);
      if (!in.tags) tags = read->columnString(2);
    }
  }
  if (!found) {
    if (util::Status ended = lease->commit(); !ended) return ended.error();
    return UpdateOutput{.updated = false};
  }

  // Checked only once the item is known to exist: a missing item answers updated=false
  // whatever the call gave.
  if (in.title) {
    const std::string_view trimmed = util::trimWhiteSpace(*in.title);
    if (trimmed.empty()) return util::Error("title must not be empty");
    title.assign(trimmed);
  }
  if (in.content) {
    const std::string_view trimmed = util::trimWhiteSpace(*in.content);
    if (trimmed.empty()) return util::Error("content must not be empty");
    content.assign(trimmed);
  }
  if (in.tags) tags = tagList(*in.tags);

  const std::string now = util::timestampNow();
  {
    util::Result<Statement> write = lease->prepare(kUpdateText);
    if (!write) return write.error();
    write->bindText(1, title).bindText(2, content).bindText(3, tags).bindText(4, now);
    write->bindInt64(5, in.id);
    if (util::Status done = write->run(); !done) return done.error();
  }
  if (util::Status committed = lease->commit(); !committed) return committed.error();
  return UpdateOutput{.updated = true};
}

}  // namespace larkhold::store
