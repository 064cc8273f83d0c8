// The seam between the HTTP server and what answers requests: a request head, a response
// writer the answer goes through, and the handler interface. Free of any HTTP library, so
// handlers can be driven by a fake writer in tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace larkhold::serve {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A request as far as it has been read: the head only. The body is read on demand through
// the writer, so a handler that refuses a request never makes us read its body.
struct HttpRequest {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // the request target, e.g. "/mcp?x=1"
  HttpHeaders headers;  // in arrival order, names as sent, values without surrounding blanks

  // The first header of that name (case ignored), or nullopt.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (equalsIgnoreCase(n, name)) return std::string_view(v);
    }
    return std::nullopt;
  }
  // Every header of that name, in order.
  std::vector<std::string_view> headerValues(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [n, v] : headers) {
      if (equalsIgnoreCase(n, name)) values.emplace_back(v);
    }
    return values;
  }
};

// Where one request's answer goes: either one complete reply, or a stream (status and headers,
// then chunks, each sent to the client as soon as it is written, then the end).
// Thread safety: every method may be called from any thread; calls are carried out in the
// order they are made. After the client has gone away, writes are dropped.
// Lifetime: shared; the connection keeps it while the exchange lasts, a handler as long as it
// wants to write.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // Reads the whole body and calls `done` with it, or with an error when it cannot be read.
  // REQUIRES: called at most once, before any reply.
  virtual void readBody(std::function<void(util::Result<std::string>)> done) = 0;

  // One complete reply; the exchange is over. Content-Length is added.
  virtual void reply(int status, HttpHeaders headers, std::string body) = 0;

  // Starts a streamed reply: status and headers go out at once.
  virtual void startStream(int status, HttpHeaders headers) = 0;
  // One piece of the stream, flushed at once. REQUIRES: startStream was called.
  virtual void write(std::string data) = 0;
  // Ends the stream; the exchange is over.
  virtual void end() = 0;

  // Registers a callback run once when the client goes away before the exchange is over (at
  // once if it already has). Not run after the exchange has ended normally.
  virtual void onGone(std::function<void()> callback) = 0;
};

// Answers requests. handle() is called once per request, on the connection's thread; it must
// not block, and answers now or later through the writer.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual void handle(std::shared_ptr<ResponseWriter> writer, HttpRequest request) = 0;
};

// The one form of every refusal: text/plain, nosniff, the message and a line feed.
inline void replyError(ResponseWriter& writer, int status, std::string_view message,
                       HttpHeaders extra = {}) {
  HttpHeaders headers = {{"Content-Type", "text/plain; charset=utf-8"},
                         {"X-Content-Type-Options", "nosniff"}};
  for (auto& h : extra) headers.push_back(std::move(h));
  std::string body(message);
  body += '\n';
  writer.reply(status, std::move(headers), std::move(body));
}

}  // namespace larkhold::serve
