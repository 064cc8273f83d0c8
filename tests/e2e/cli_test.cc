// The command line, the environment fallbacks and the fatal path, against the real binary.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/log_line.h"
#include "support/temp_dir.h"

namespace larkhold::testing {
namespace {

namespace fs = std::filesystem;

// Expected usage text, compared byte for byte: flags in name order, each with a tab-indented help
// line.
const std::string kUsageBody =
    "  -auth-token string\n"
    "    \tbearer token required for HTTP requests\n"
    "  -db-path string\n"
    "    \tdirectory containing knowledge.db\n"
    "  -http string\n"
    "    \tserve MCP over Streamable HTTP on this listen address\n";

// The program name is argv0 exactly as the child receives it.
std::string usage(const std::string& program) { return "Usage of " + program + ":\n" + kUsageBody; }

// Runs the binary inside the temporary directory with a fixed argv0 and both environment variables
// removed, so the host environment cannot steer a case. Tests overwrite `env` entries afterwards.
ChildOptions inDir(const TempDir& dir, std::vector<std::string> args) {
  ChildOptions options;
  options.args = std::move(args);
  options.cwd = dir.path();
  options.argv0 = "./larkhold-under-test";
  options.env = {{"LARKHOLD_DB", std::nullopt}, {"LARKHOLD_AUTH_TOKEN", std::nullopt}};
  return options;
}

bool isEmptyDir(const std::string& path) { return fs::is_empty(path); }

// Help exits 0 and a parse error exits 2. Both print usage on standard error and nothing on
// standard output. Errors name the flag with one dash even when it was given with two.
TEST(CommandLineTest, ParserExitsWithUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string first_line;  // printed before the usage; empty for none
  };
  const Case kCases[] = {
      {"help short", {"-h"}, 0, ""},
      {"help long", {"--help"}, 0, ""},
      {"help with value", {"-help=x"}, 0, ""},
      {"undeclared", {"-x"}, 2, "flag provided but not defined: -x\n"},
      {"undeclared after a good flag", {"-db-path", "d", "--verbose"}, 2,
       "flag provided but not defined: -verbose\n"},
      {"missing value", {"-http"}, 2, "flag needs an argument: -http\n"},
      {"missing value two dashes", {"--db-path"}, 2, "flag needs an argument: -db-path\n"},
      {"three dashes", {"---http", "x"}, 2, "bad flag syntax: ---http\n"},
      {"dash equals", {"-=x"}, 2, "bad flag syntax: -=x\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunResult r = runToEnd(inDir(dir, c.args));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.first_line + usage("./larkhold-under-test"));
    EXPECT_EQ(r.out, "");
    // Parsing fails before any database directory or file is created.
    EXPECT_TRUE(isEmptyDir(dir.path())) << "a command line that fails touches no file";
  }
}

// An empty token counts as no token. The "sub/dir" path would reveal any directory created before
// the check.
TEST(CommandLineTest, HttpWithoutTokenFailsBeforeTouchingFiles) {
  for (const char* token_env : {"", "unset"}) {
    SCOPED_TRACE(token_env);
    TempDir dir;
    ChildOptions options = inDir(dir, {"-http", "127.0.0.1:0", "-db-path", "sub/dir"});
    // For "unset", the `nullopt` from `inDir` stays in place, so the variable is absent.
    if (std::string(token_env) != "unset") options.env["LARKHOLD_AUTH_TOKEN"] = token_env;
    const RunResult r = runToEnd(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(isLogLine(r.err, "HTTP mode requires --auth-token or LARKHOLD_AUTH_TOKEN")) << r.err;
    EXPECT_TRUE(isEmptyDir(dir.path()));
  }
}

// Starts the server with `options`, asks knowledge_stats for the database path and ends the
// session by closing standard input.
std::string reportedDbPath(ChildOptions options) {
  // Two newline-delimited JSON-RPC messages; once standard input reaches its end, the server is
  // expected to exit with status 0.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"knowledge_stats"}})"
      "\n";
  const RunResult r = runToEnd(options, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string path;
  size_t start = 0;
  // Each line of standard output is one JSON message; the path comes from the reply with id 2.
  while (start < r.out.size()) {
    const size_t end = r.out.find('\n', start);
    const auto message = nlohmann::json::parse(r.out.substr(start, end - start));
    if (message["id"] == 2) path = message["result"]["structuredContent"]["db_path"];
    start = end + 1;
  }
  return path;
}

// The flag names a directory and gets knowledge.db appended, while LARKHOLD_DB names a file used
// as is. The flag wins over the variable, an empty flag counts as absent, and the last flag wins.
// Parsing stops at the first non-flag argument, so the "-x" after "extra" causes no error.
TEST(CommandLineTest, DatabasePathResolution) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> legacy_env;
    std::string want;  // relative to the working directory
  };
  const Case kCases[] = {
      {"default", {}, std::nullopt, "knowledge.db"},
      {"directory created", {"-db-path", "data/kb"}, std::nullopt, "data/kb/knowledge.db"},
      {"cleaned", {"--db-path=./data//x/../kb/"}, std::nullopt, "data/kb/knowledge.db"},
      {"legacy file", {}, "x.sqlite", "x.sqlite"},
      {"flag beats legacy", {"-db-path", "d"}, "x.sqlite", "d/knowledge.db"},
      {"empty flag is absent", {"-db-path="}, "y.sqlite", "y.sqlite"},
      {"last flag wins", {"-db-path", "a", "-db-path", "b"}, std::nullopt, "b/knowledge.db"},
      {"stops at a non-flag", {"-db-path", "c", "extra", "-x"}, std::nullopt, "c/knowledge.db"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ChildOptions options = inDir(dir, c.args);
    // A `nullopt` here removes the variable rather than setting it empty.
    options.env["LARKHOLD_DB"] = c.legacy_env;
    // The reported path is compared with the canonical form of the temporary directory, not its
    // raw path.
    const std::string want = fs::weakly_canonical(dir.path()).string() + "/" + c.want;
    EXPECT_EQ(reportedDbPath(options), want);
    EXPECT_TRUE(fs::is_regular_file(want));
    if (c.want.find('/') != std::string::npos) {
      struct stat st;
      ASSERT_EQ(::stat(fs::path(want).parent_path().c_str(), &st), 0);
      // 0755 & ~0022 is 0755, so this expects a umask of 022. A umask of 077 would yield 0700 and
      // fail the check.
      EXPECT_EQ(st.st_mode & 0777, 0755 & ~0022u) << "created with 0755 under the usual umask";
    }
    // When another path is chosen, no stray knowledge.db may appear in the working directory.
    EXPECT_FALSE(c.want != "knowledge.db" && fs::exists(dir.file("knowledge.db")));
  }
}

// -auth-token without -http does not switch to HTTP; the server still serves stdio with the
// default path.
TEST(CommandLineTest, TokenFlagWithoutHttpServesStdio) {
  TempDir dir;
  ChildOptions options = inDir(dir, {"-auth-token", "secret"});
  EXPECT_EQ(reportedDbPath(options), fs::weakly_canonical(dir.path()).string() + "/knowledge.db");
}

// The directory is shared by all cases. For "plain/below", mkdir fails on "plain" itself, which
// shows the parents are created one level at a time. The junk file lacks a database header, and
// the expected message carries the library's numeric result code.
TEST(StartupTest, FailuresTakeTheFatalPath) {
  TempDir dir;
  std::ofstream(dir.file("plain")) << "not a directory";
  std::ofstream(dir.file("junk.db")) << std::string(4096, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> legacy_env;
    std::string message;
  };
  const Case kCases[] = {
      {"db-path is a file", {"-db-path", "plain"}, std::nullopt,
       "mkdir " + dir.file("plain") + ": not a directory"},
      {"parent is a file", {"-db-path", "plain/below"}, std::nullopt,
       "mkdir " + dir.file("plain") + ": not a directory"},
      {"not a database", {}, "junk.db", "file is not a database (26)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChildOptions options = inDir(dir, c.args);
    options.env["LARKHOLD_DB"] = c.legacy_env;
    const RunResult r = runToEnd(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(isLogLine(r.err, c.message)) << r.err;
  }
}

// With no input, each run opens the database and exits. An unchanged size and modification time
// show that opening an existing database writes nothing.
TEST(StartupTest, SecondStartChangesNothing) {
  TempDir dir;
  ChildOptions options = inDir(dir, {});
  ASSERT_EQ(runToEnd(options).status, 0);
  const auto size = fs::file_size(dir.file("knowledge.db"));
  const auto mtime = fs::last_write_time(dir.file("knowledge.db"));
  ASSERT_EQ(runToEnd(options).status, 0);
  EXPECT_EQ(fs::file_size(dir.file("knowledge.db")), size);
  EXPECT_EQ(fs::last_write_time(dir.file("knowledge.db")), mtime);
}

}  // namespace
}  // namespace larkhold::testing
