// The file format: the schema script that every start applies, and the operation applying it.
#pragma once

#include <string_view>

#include "store/db.h"
#include "util/error.h"

namespace larkhold::store {

// Two pragmas, then both content tables, their FTS5 indexes and the triggers that keep each
// index equal to its table. Every CREATE has IF NOT EXISTS, so the script may run at every
// start and completes a file on which an earlier run stopped half-way.
extern const std::string_view kSchema;

// Runs kSchema statement by statement, each committing by itself; no transaction encloses the
// script. The first failing statement ends the run and its error (the database error text) is
// returned unchanged; the statements before it stay applied.
util::Status migrate(Db& db);

}  // namespace larkhold::store
