// One session over standard input and output: a stream of JSON values in, one compact JSON
// message per line out.
#pragma once

#include "mcp/server.h"
#include "mcp/worker_pool.h"
#include "util/error.h"

namespace larkhold::mcp {

// Serves one session until the client closes the input. Returns without error when input ends
// between two values, once every request under way has been answered and its reply written;
// returns the error that ended the session otherwise (malformed framing or message, a read or
// write failure). On return both descriptors are closed.
util::Status serveStdio(const Server& server, WorkerPool& pool, int in_fd, int out_fd);

}  // namespace larkhold::mcp
