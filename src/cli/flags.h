// The command line: three text flags in the usual single-dash syntax.
#pragma once

#include <string>
#include <vector>

namespace larkhold::cli {

struct Flags {
  std::string db_path;     // directory holding knowledge.db
  std::string http;        // listen address; empty selects stdio
  std::string auth_token;  // bearer token for HTTP
};

struct FlagParse {
  enum class Outcome { kOk, kHelp, kError };
  Outcome outcome = Outcome::kOk;
  Flags flags;
  std::string message;  // kError: the line printed before the usage
};

// Parses the arguments after the program name. "-name value", "-name=value", and the same with
// two dashes; parsing stops at the first non-flag, a lone "-", or after "--". A flag given
// twice keeps its last value.
FlagParse parseFlags(const std::vector<std::string>& args);

// "Usage of <program>:" and each flag on two lines, in the order of their names.
std::string usageText(const std::string& program);

}  // namespace larkhold::cli
