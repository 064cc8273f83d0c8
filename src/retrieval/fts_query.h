// The FTS5 match expression built from a free-text query.
#pragma once

#include <string>
#include <string_view>

namespace larkhold::retrieval {

// Every white-space separated word of `query` becomes one quoted phrase, with its double quotes
// deleted, and the phrases are joined by " OR ", so that nothing the caller types acts as FTS5
// syntax and a row matches when it holds any word. Words left empty are dropped; no word gives
// the empty text, which FTS5 refuses as a syntax error. Never fails.
std::string ftsQuery(std::string_view query);

}  // namespace larkhold::retrieval
