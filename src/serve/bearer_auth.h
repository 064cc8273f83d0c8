// The access guard in front of the MCP handler: a request passes only with the token, as the
// bearer credential of its Authorization header or as its whole URL path ("/token=<token>").
#pragma once

#include <memory>
#include <string_view>

#include "serve/http_handler.h"
#include "util/crypto.h"

namespace larkhold::serve {

// Keeps only the two digests, never the token, so it cannot leak from memory dumps of the
// handler. Thread safety: immutable after construction.
class BearerAuth final : public HttpHandler {
 public:
  BearerAuth(std::shared_ptr<HttpHandler> next, std::string_view token);

  // Refuses with 401 "Unauthorized" unless the header or the path holds the token. A request
  // that passes by its path is handed on with the target "/" plus its query, so the token
  // goes no further.
  void handle(std::shared_ptr<ResponseWriter> writer, HttpRequest request) override;

 private:
  const std::shared_ptr<HttpHandler> next_;
  const util::Sha256Digest expected_header_;  // of "Bearer " + token
  const util::Sha256Digest expected_path_;    // of "/token=" + token
};

// REQUIRES: token is not empty (start-up refuses HTTP mode without one).
std::shared_ptr<HttpHandler> bearerAuth(std::shared_ptr<HttpHandler> next, std::string_view token);

// The path of a request target, percent-decoded, without the query; nullopt when it holds
// a malformed escape. An absolute target ("http://host/p") gives its path.
std::optional<std::string> decodedPath(std::string_view target);

}  // namespace larkhold::serve
