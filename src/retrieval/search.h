// knowledge_search: the best text items, then the best facts, by FTS5's bm25.
#pragma once

#include <stop_token>

#include "retrieval/search_records.h"
#include "store/app.h"
#include "util/error.h"

namespace larkhold::retrieval {

// Matches ftsQuery(in.query) against both indexes and answers every text hit, best first,
// followed by the best fact hits, at most the effective limit in all (in.limit, 5 when 0 or
// less, at most 50). The two queries are separate statements with no transaction around them.
// Errors: "query is required" for a blank query, before any statement; otherwise the store's
// errors unchanged (an empty match expression fails with FTS5's syntax error), and
// util::canceledError() once `stop` is requested.
util::Result<SearchOutput> search(const store::App& app, const std::stop_token& stop,
                                  const SearchInput& in);

}  // namespace larkhold::retrieval
