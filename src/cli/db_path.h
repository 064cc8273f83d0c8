// Where the database file lives.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace larkhold::cli {

// Lexical clean-up of a slash-separated path: repeated separators fold into one, "." elements
// go, ".." takes away the element before it (and stays at the front of a relative path), no
// separator is left at the end; the empty path becomes ".". Symbolic links are not followed.
std::string cleanPath(std::string_view path);

// The absolute path of the database file: `db_dir` joined with "knowledge.db" when it is not
// empty; else `legacy_db` (the LARKHOLD_DB setting, a file path) when that is not empty; else
// "knowledge.db". A relative path is taken from the current working directory, whose lookup
// is the only failure.
util::Result<std::string> resolveDBPath(std::string_view db_dir, std::string_view legacy_db);

// Creates `dir` and every missing directory above it with mode 0755 (less the umask). An
// existing directory is fine.
util::Status makeDirectories(const std::string& dir);

}  // namespace larkhold::cli
