// The fatal path: one log line on standard error, then exit status 1 at once.
#pragma once

#include <string_view>

namespace larkhold::cli {

// Nothing else runs: no destructor, no flush, the database is not closed (SQLite brings a file
// left open back into order at the next start).
[[noreturn]] void fatal(std::string_view message);

}  // namespace larkhold::cli
