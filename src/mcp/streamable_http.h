// The MCP Streamable HTTP transport: sessions keyed by the Mcp-Session-Id header, each POST
// answered by an event stream that carries the replies to its requests, a standalone stream
// (GET) for messages that belong to no request, and resumption of streams from stored events.
// Blind to the HTTP library: it speaks to clients through serve::ResponseWriter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mcp/server.h"
#include "mcp/worker_pool.h"
#include "serve/http_handler.h"

namespace larkhold::mcp {

class HttpSession;

// Thread safety: handle() may run on several connections at once. The session table has one
// lock, held only to look up, add or remove an entry; each session guards its own state.
// Lifetime: the server and pool outlive the handler; sessions live until a DELETE names them.
class StreamableHttpHandler final : public serve::HttpHandler {
 public:
  StreamableHttpHandler(const Server& server, WorkerPool& pool) : server_(server), pool_(pool) {}

  void handle(std::shared_ptr<serve::ResponseWriter> writer, serve::HttpRequest request) override;

  size_t sessionCount() const;

 private:
  void handlePost(std::shared_ptr<serve::ResponseWriter> writer, const serve::HttpRequest& request,
                  std::shared_ptr<HttpSession> session, std::string protocol_version);
  void handleGet(std::shared_ptr<serve::ResponseWriter> writer, const serve::HttpRequest& request,
                 const std::shared_ptr<HttpSession>& session);

  const Server& server_;
  WorkerPool& pool_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unordered_map<std::string, std::shared_ptr<HttpSession>> sessions_;
};

// 26 characters of "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", from a secure random source: session
// ids and stream ids, which a client must not be able to guess.
std::string newRandomId();

// An event id "<stream id>_<n>"; the standalone stream's id is empty, so its events are "_0",
// "_1", ...
struct EventId {
  std::string stream;
  uint64_t index = 0;
};
std::optional<EventId> parseEventId(std::string_view text);

// One event as written to an event stream.
std::string formatEvent(std::string_view stream, uint64_t index, std::string_view data);

}  // namespace larkhold::mcp
