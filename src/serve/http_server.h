// HTTP serving: a plain HTTP/1.1 server on one TCP listen address whose every request goes to
// one handler, and serveHttp, which puts the MCP transport behind the access guard on it.
#pragma once

#include <memory>
#include <string>

#include "mcp/server.h"
#include "mcp/worker_pool.h"
#include "serve/http_handler.h"
#include "util/error.h"

namespace larkhold::serve {

// Serves MCP over Streamable HTTP on `listen_address` ("host:port", "[::1]:port", or ":port"
// for every interface), every request guarded by `token`. Tool calls run on `pool`.
// Returns only with an error: the address cannot be listened on (malformed, in use) or the
// listener fails later.
// REQUIRES: token is not empty; server and pool outlive the call.
util::Status serveHttp(const mcp::Server& server, mcp::WorkerPool& pool,
                       const std::string& listen_address, const std::string& token);

// Listens on the address and hands every request to `handler`, on a fixed pair of I/O
// threads (the calling one among them). An "OPTIONS *" request is answered 200 here and
// never reaches the handler. No time limits and no size limits of our own.
// Returns only with an error, as serveHttp.
util::Status listenAndServe(const std::string& listen_address, std::shared_ptr<HttpHandler> handler);

}  // namespace larkhold::serve
