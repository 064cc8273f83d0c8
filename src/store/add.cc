/*
 * Adds text items and facts without duplicates. Each call trims its input, rejects empty required
 * fields, leases a connection, and opens a write transaction through beginWrite. It then looks for
 * an equal row: if one exists it commits at once and answers that row's id with already_exists
 * set, otherwise it inserts and answers the new row id. An early error return leaves the
 * transaction open, and the Lease's destructor rolls it back and frees the writer slot.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/app.h"
#include "util/clock.h"
#include "util/text.h"

namespace larkhold::store {

namespace {

// The message given with already_exists=true. A new row carries an empty message.
constexpr std::string_view kAlreadyExists = "entry already exists";

// The content is compared exactly. Stored content is already trimmed, so two inputs that trim to
// the same text match. ORDER BY id picks the oldest row if several are equal.
constexpr std::string_view kFindText =
    "SELECT id FROM knowledge_text WHERE content=? ORDER BY id LIMIT 1";
constexpr std::string_view kInsertText =
    "INSERT INTO knowledge_text(title,content,source,tags,created_at,updated_at) "
    "VALUES(?,?,?,?,?,?)";
constexpr std::string_view kFindFact =
    "SELECT id FROM knowledge_fact WHERE subject=? AND predicate=? AND value=? ORDER BY id "
    "LIMIT 1";
// Eight placeholders, bound in this column order at the insert below.
constexpr std::string_view kInsertFact =
    "INSERT INTO knowledge_fact(subject,predicate,value,source,confidence,tags,created_at,"
    "updated_at) VALUES(?,?,?,?,?,?,?,?)";

// The id of the first row the duplicate check finds, if any.
util::Result<std::optional<int64_t>> firstId(Statement find) {
  // One step is enough: true means the lookup returned a row, false means no equal entry exists.
  util::Result<bool> row = find.step();
  if (!row) return row.error();
  if (!*row) return std::optional<int64_t>();
  // The column is read before `find` goes out of scope. Its destructor resets the statement and
  // frees its cache entry.
  return std::optional<int64_t>(find.columnInt64(0));
}

}  // namespace

util::Result<AddTextOutput> App::addText(const std::stop_token& stop,
                                         const AddTextInput& in) const {
  const std::string_view title = util::trimWhiteSpace(in.title);
  const std::string_view text = util::trimWhiteSpace(in.text);
  if (title.empty() || text.empty()) return util::Error("title and text are required");

  // This fails with the cancellation error if a stop was already requested.
  util::Result<Lease> lease = db_->acquire(stop);
  if (!lease) return lease.error();
  // The check and the insert share one write transaction: with no unique index the check is
  // the only guard, and two equal calls must not both find nothing.
  if (util::Status begun = lease->beginWrite(); !begun) return begun.error();
  util::Result<Statement> find = lease->prepare(kFindText);
  if (!find) return find.error();
  find->bindText(1, text);
  util::Result<std::optional<int64_t>> found = firstId(std::move(*find));
  if (!found) return found.error();
  // Even a lookup that finds a row commits. Only a successful COMMIT releases the writer slot that
  // beginWrite took.
  if (found->has_value()) {
    if (util::Status ended = lease->commit(); !ended) return ended.error();
    return AddTextOutput{
        .id = **found, .already_exists = true, .message = std::string(kAlreadyExists)};
  }

  // created_at and updated_at start out equal.
  const std::string now = util::timestampNow();
  const std::string_view source = util::trimWhiteSpace(in.source);
  const std::string tags = tagList(in.tags);
  {
    // The block ends the insert Statement, resetting it and returning it to the cache, before
    // COMMIT runs.
    util::Result<Statement> insert = lease->prepare(kInsertText);
    if (!insert) return insert.error();
    insert->bindText(1, title).bindText(2, text).bindText(3, source).bindText(4, tags);
    insert->bindText(5, now).bindText(6, now);
    if (util::Status done = insert->run(); !done) return done.error();
  }
  // The trigger's insert into the index leaves the last row id alone.
  const int64_t id = lease->lastInsertRowid();
  if (util::Status committed = lease->commit(); !committed) return committed.error();
  return AddTextOutput{.id = id, .already_exists = false, .message = {}};
}

util::Result<AddFactOutput> App::addFact(const std::stop_token& stop,
                                         const AddFactInput& in) const {
  const std::string_view subject = util::trimWhiteSpace(in.subject);
  const std::string_view predicate = util::trimWhiteSpace(in.predicate);
  const std::string_view value = util::trimWhiteSpace(in.value);
  if (subject.empty() || predicate.empty() || value.empty()) {
    return util::Error("subject, predicate and value are required");
  }
  // An absent confidence arrives as 0 and cannot be told from a given 0 (or -0): both mean 1.
  double confidence = in.confidence;
  // For example, 0 becomes 1, 0.5 stays 0.5, and 1.5 fails the range check below.
  if (confidence == 0) confidence = 1;
  // Both ends of the range are allowed, so 1 passes.
  if (confidence < 0 || confidence > 1) return util::Error("confidence must be between 0 and 1");

  util::Result<Lease> lease = db_->acquire(stop);
  if (!lease) return lease.error();
  if (util::Status begun = lease->beginWrite(); !begun) return begun.error();
  util::Result<Statement> find = lease->prepare(kFindFact);
  if (!find) return find.error();
  // The duplicate key is the three trimmed fields together. A different source, confidence or tags
  // does not make a new row.
  find->bindText(1, subject).bindText(2, predicate).bindText(3, value);
  util::Result<std::optional<int64_t>> found = firstId(std::move(*find));
  if (!found) return found.error();
  if (found->has_value()) {
    if (util::Status ended = lease->commit(); !ended) return ended.error();
    return AddFactOutput{
        .id = **found, .already_exists = true, .message = std::string(kAlreadyExists)};
  }

  const std::string now = util::timestampNow();
  const std::string_view source = util::trimWhiteSpace(in.source);
  const std::string tags = tagList(in.tags);
  {
    util::Result<Statement> insert = lease->prepare(kInsertFact);
    if (!insert) return insert.error();
    insert->bindText(1, subject).bindText(2, predicate).bindText(3, value).bindText(4, source);
    // Confidence is bound as a real number, after the defaulting above.
    insert->bindDouble(5, confidence).bindText(6, tags).bindText(7, now).bindText(8, now);
    if (util::Status done = insert->run(); !done) return done.error();
  }
  // This is read before COMMIT, while this connection's last insert is still this row.
  const int64_t id = lease->lastInsertRowid();
  if (util::Status committed = lease->commit(); !committed) return committed.error();
  return AddFactOutput{.id = id, .already_exists = false, .message = {}};
}

}  // namespace larkhold::store
