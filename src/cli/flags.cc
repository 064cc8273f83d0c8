/*
 * Parses the command line against a fixed table of string flags, each tied to a Flags field by
 * member pointer, and prints the usage from the same table, so one row gives both the flag and its
 * help line.
 */
#include "cli/flags.h"

#include <string_view>

namespace larkhold::cli {

namespace {

struct FlagInfo {
  std::string_view name;
  std::string_view help;
  // Points at the Flags member that receives the parsed value.
  std::string Flags::*field;
};

// In the order of their names, the order the usage lists them in.
constexpr FlagInfo kFlags[] = {
    {"auth-token", "bearer token required for HTTP requests", &Flags::auth_token},
    {"db-path", "directory containing knowledge.db", &Flags::db_path},
    {"http", "serve MCP over Streamable HTTP on this listen address", &Flags::http},
};

const FlagInfo* findFlag(std::string_view name) {
  for (const FlagInfo& info : kFlags) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

}  // namespace

FlagParse parseFlags(const std::vector<std::string>& args) {
  FlagParse parse;
  const auto fail = [&](std::string message) {
    parse.outcome = FlagParse::Outcome::kError;
    parse.message = std::move(message);
    return parse;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A word shorter than two characters or not starting with '-' ends the flags, so a lone "-" is
    // left unparsed.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // A third dash or a leading '=', as in "---x" or "-=v", is refused rather than read as a name.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const FlagInfo* info = findFlag(name);
    if (info == nullptr) {
      // help and h are looked for only after the table misses, and the parse ends at once with
      // kHelp, leaving later arguments unread.
      if (name == "help" || name == "h") {
        parse.outcome = FlagParse::Outcome::kHelp;
        return parse;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    // Without '=', the next argument is the value even when it starts with a dash, so "-http
    // -db-path" sets http to "-db-path".
    if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    parse.flags.*(info->field) = std::string(value);
  }
  return parse;
}

// Each flag prints its name and the word string on one line, then its help on a tab-indented line.
std::string usageText(const std::string& program) {
  std::string text = "Usage of " + program + ":\n";
  for (const FlagInfo& info : kFlags) {
    text.append("  -").append(info.name).append(" string\n    \t").append(info.help).append("\n");
  }
  return text;
}

}  // namespace larkhold::cli
