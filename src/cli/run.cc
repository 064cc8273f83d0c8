/*
 * The program's entry point: parses flags, resolves and prepares the database, registers the
 * tools, then serves over HTTP or stdio. Flag errors return 2 and help returns 0; every later
 * failure goes through fatal and ends the process with status 1. The App and Server live for the
 * whole of serving, since the tool handlers hold the App by reference.
 */
#include "cli/run.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/catalogue.h"
#include "cli/db_path.h"
#include "cli/fatal.h"
#include "cli/flags.h"
#include "mcp/server.h"
#include "mcp/stdio_transport.h"
#include "mcp/worker_pool.h"
#include "serve/http_server.h"
#include "store/app.h"
#include "util/crypto.h"

namespace larkhold::cli {

namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Loops over short writes until every byte is out; a failed or zero-byte write gives up without a
// report, since standard error is the only channel.
void writeStderr(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The part before the last slash; the path is absolute after resolveDBPath, so a slash exists, and
// "/knowledge.db" yields "/".
std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int run(int argc, char** argv) {
  // A client that goes away must surface as a failed write (and a log line), not kill the
  // process silently.
  ::signal(SIGPIPE, SIG_IGN);

  // With argc 0 the usage names the program larkhold and no argument is skipped, so an empty list
  // is parsed.
  const std::string program = argc > 0 ? argv[0] : "larkhold";
  const FlagParse parse =
      parseFlags(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (parse.outcome) {
    case FlagParse::Outcome::kHelp:
      writeStderr(usageText(program));
      return 0;
    case FlagParse::Outcome::kError:
      writeStderr(parse.message + "\n" + usageText(program));
      return 2;
    case FlagParse::Outcome::kOk:
      break;
  }
  const Flags& flags = parse.flags;

  // The flag wins over the environment; an empty flag falls back to LARKHOLD_AUTH_TOKEN.
  std::string token =
      flags.auth_token.empty() ? envValue("LARKHOLD_AUTH_TOKEN") : flags.auth_token;
  // Refused before anything touches the file system.
  if (!flags.http.empty() && token.empty()) {
    fatal("HTTP mode requires --auth-token or LARKHOLD_AUTH_TOKEN");
  }

  util::Result<std::string> db_path = resolveDBPath(flags.db_path, envValue("LARKHOLD_DB"));
  if (!db_path) fatal(db_path.error().message());
  // Only the file's directory is created; the file itself is left to openStore.
  if (util::Status made = makeDirectories(directoryOf(*db_path)); !made) {
    fatal(made.error().message());
  }
  util::Result<std::unique_ptr<store::Db>> db = store::openStore(*db_path);
  if (!db) fatal(db.error().message());
  auto app = std::make_unique<store::App>(std::move(db).value(), *db_path);
  // migrate runs before any tool is registered or served.
  if (util::Status migrated = app->migrate(); !migrated) fatal(migrated.error().message());

  mcp::Server server("larkhold", "0.1.0");
  if (util::Status registered = registerCatalogue(server, *app); !registered) {
    fatal(registered.error().message());
  }

  mcp::WorkerPool pool;
  if (!flags.http.empty()) {
    // Crypto is loaded only in HTTP mode; stdio never reaches this line.
    if (util::Status crypto = util::loadCrypto(); !crypto) fatal(crypto.error().message());
    // Serving ends only with the listener's error.
    const util::Status served = serve::serveHttp(server, pool, flags.http, token);
    // Any return from serveHttp, even a successful one, ends the process through fatal, so the
    // stdio branch below never runs in HTTP mode.
    fatal(served ? "http server stopped" : served.error().message());
  }

  // In stdio mode a successful return falls through to return 0, so destructors run on the way
  // out.
  if (util::Status served = mcp::serveStdio(server, pool, STDIN_FILENO, STDOUT_FILENO); !served) {
    fatal(served.error().message());
  }
  // The pool joins its idle workers first, then the store closes, before the process ends.
  return 0;
}

}  // namespace larkhold::cli
