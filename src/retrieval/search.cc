#include "retrieval/search.h"

#include <string>
#include <string_view>
#include <utility>

#include "retrieval/fts_query.h"
#include "store/db.h"
#include "util/text.h"

namespace larkhold::retrieval {

namespace {

constexpr int64_t kDefaultLimit = 5;
constexpr int64_t kMaxLimit = 50;

constexpr std::string_view kSearchTexts =
    "SELECT k.id,k.title,k.content,k.source,k.tags FROM knowledge_text_fts f JOIN knowledge_text "
    "k ON k.id=f.rowid WHERE knowledge_text_fts MATCH ? ORDER BY bm25(knowledge_text_fts) LIMIT ?";
constexpr std::string_view kSearchFacts =
    "SELECT k.id,k.subject,k.predicate,k.value,k.source,k.tags FROM knowledge_fact_fts f JOIN "
    "knowledge_fact k ON k.id=f.rowid WHERE knowledge_fact_fts MATCH ? ORDER BY "
    "bm25(knowledge_fact_fts) LIMIT ?";

}  // namespace

util::Result<SearchOutput> search(const store::App& app, const std::stop_token& stop,
                                  const SearchInput& in) {
  if (util::trimWhiteSpace(in.query).empty()) return util::Error("query is required");
  const std::string match = ftsQuery(in.query);
  int64_t limit = in.limit <= 0 ? kDefaultLimit : in.limit;
  if (limit > kMaxLimit) limit = kMaxLimit;

  util::Result<store::Lease> lease = app.db().acquire(stop);
  if (!lease) return lease.error();
  SearchOutput out;
  out.results.reserve(static_cast<size_t>(limit));
  {
    util::Result<store::Statement> texts = lease->prepare(kSearchTexts);
    if (!texts) return texts.error();
    texts->bindText(1, match).bindInt64(2, limit);
    // The rows are ordered by a computed score, so SQLite matches and sorts every hit before
    // the first row: errors of the match itself come from the first step.
    for (;;) {
      util::Result<bool> row = texts->step();
      if (!row) return row.error();
      if (!*row) break;
      out.results.push_back(SearchItem{.kind = "text",
                                       .id = texts->columnInt64(0),
                                       .title = texts->columnString(1),
                                       .content = texts->columnString(2),
                                       .source = texts->columnString(3),
                                       .tags = texts->columnString(4)});
    }
  }
  {
    // Runs even when the texts filled the limit, so that its errors still fail the call.
    util::Result<store::Statement> facts = lease->prepare(kSearchFacts);
    if (!facts) return facts.error();
    facts->bindText(1, match).bindInt64(2, limit);
    for (;;) {
      util::Result<bool> row = facts->step();
      if (!row) return row.error();
      // The cut keeps text hits first; facts past the limit would only be dropped.
      if (!*row || out.results.size() >= static_cast<size_t>(limit)) break;
      const std::string_view predicate = facts->columnText(2);
      const std::string_view value = facts->columnText(3);
      std::string content;
      content.reserve(predicate.size() + 2 + value.size());
      content.append(predicate).append(": ").append(value);
      out.results.push_back(SearchItem{.kind = "fact",
                                       .id = facts->columnInt64(0),
                                       .title = facts->columnString(1),
                                       .content = std::move(content),
                                       .source = facts->columnString(4),
                                       .tags = facts->columnString(5)});
    }
  }
  return out;
}

}  // namespace larkhold::retrieval
