#include "mcp/streamable_http.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "mcp/event_store.h"
#include "mcp/jsonrpc.h"
#include "mcp/methods.h"
#include "mcp/session.h"
#include "util/crypto.h"
#include "util/text.h"

namespace larkhold::mcp {

namespace {

using serve::HttpHeaders;
using serve::ResponseWriter;

constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

HttpHeaders eventStreamHeaders(const std::string* session_id) {
  HttpHeaders headers = {{"Content-Type", "text/event-stream"},
                         {"Cache-Control", "no-cache, no-transform"},
                         {"Connection", "keep-alive"}};
  if (session_id != nullptr) headers.emplace_back("Mcp-Session-Id", *session_id);
  return headers;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A header's value; absent and empty are the same to this transport.
std::string_view headerValue(const serve::HttpRequest& request, std::string_view name) {
  return request.header(name).value_or(std::string_view());
}

}  // namespace

std::string newRandomId() {
  uint8_t bytes[26];
  util::secureRandomBytes(bytes, sizeof bytes);
  std::string id(sizeof bytes, ' ');
  for (size_t i = 0; i < sizeof bytes; ++i) id[i] = kIdAlphabet[bytes[i] & 0x1F];
  return id;
}

std::optional<EventId> parseEventId(std::string_view text) {
  const size_t sep = text.rfind('_');
  if (sep == text.npos) return std::nullopt;
  const std::string_view digits = text.substr(sep + 1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  EventId id;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id.index);
  // Leaves room for "the event after it" without wrapping.
  if (ec != std::errc() || end != digits.data() + digits.size() || id.index == UINT64_MAX) {
    return std::nullopt;
  }
  id.stream = std::string(text.substr(0, sep));
  return id;
}

std::string formatEvent(std::string_view stream, uint64_t index, std::string_view data) {
  std::string out;
  out.reserve(data.size() + stream.size() + 40);
  out += "event: message\nid: ";
  out += stream;
  out += '_';
  out += std::to_string(index);
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

// One client's session: the protocol session it drives, its streams and the events sent.
// Thread safety: the outbox runs on workers while requests arrive on I/O threads; all stream
// state is under mu_. Lock order: receive_mu_, then mu_, then a writer's own (the writer
// only queues, so writing under mu_ keeps the events of a stream in order without blocking).
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  static std::shared_ptr<HttpSession> create(std::string id, const Server& server,
                                             WorkerPool& pool) {
    auto session = std::shared_ptr<HttpSession>(new HttpSession(std::move(id)));
    std::weak_ptr<HttpSession> weak = session;
    // Replies may come after the session is gone; they have nowhere to go then.
    session->protocol_ = Session::create(server, pool, [weak](std::string message,
                                                              const RequestId& answers) {
      if (auto self = weak.lock()) self->deliver(std::move(message), answers);
    });
    return session;
  }

  const std::string& id() const { return id_; }

  // Hands the messages of one POST to the protocol session and answers the POST: 202 when
  // nothing in it expects a reply, else an event stream that ends with its last reply.
  void servePost(const std::shared_ptr<ResponseWriter>& writer, std::vector<Message> messages) {
    std::vector<RequestId> ids;
    bool initialize = false;
    for (const Message& m : messages) {
      if (m.kind != Message::Kind::kRequest) continue;
      ids.push_back(*m.id);
      if (m.method == "initialize") initialize = true;
    }
    if (ids.empty()) {
      receiveAll(std::move(messages));
      writer->reply(202, {}, "");
      return;
    }
    const std::string stream = newRandomId();
    auto reader = std::make_shared<Reader>(
        Reader{writer, eventStreamHeaders(initialize ? &id_ : nullptr), false});
    {
      std::scoped_lock lock(mu_);
      if (closed_) {
        serve::replyError(*writer, 500, "Internal Server Error");
        return;
      }
      events_.open(stream);
      Stream& s = streams_[stream];
      s.post = true;
      s.pending = ids;
      s.reader = reader;
      for (const RequestId& id : ids) routes_[id].push_back(stream);
    }
    watchReader(stream, reader);
    receiveAll(std::move(messages));
  }

  // Serves a GET: the standalone stream, or the resumption of a stream after `resume`.
  void serveGet(const std::shared_ptr<ResponseWriter>& writer, const std::optional<EventId>& resume) {
    const std::string stream = resume ? resume->stream : std::string();
    const bool standalone = stream.empty();
    auto reader = std::make_shared<Reader>(Reader{writer, eventStreamHeaders(nullptr), false});
    {
      std::scoped_lock lock(mu_);
      if (closed_) {
        // Closed between the lookup and now: the same end as a stream open at the close.
        finishReader(*reader, standalone, /*failed=*/true);
        return;
      }
      const auto it = streams_.find(stream);
      if (it == streams_.end()) {
        serve::replyError(*writer, 400, "unknown stream");
        return;
      }
      Stream& s = it->second;
      if (s.reader) {
        serve::replyError(*writer, 409, "stream ID conflicts with ongoing stream");
        return;
      }
      // The standalone stream tells the client at once that it is open; a POST stream's
      // status waits for its first event, so a failure can still be a 500.
      if (standalone) startReader(*reader);
      auto replay = events_.after(stream, resume ? std::optional<uint64_t>(resume->index)
                                                  : std::nullopt);
      if (!replay) {
        finishReader(*reader, standalone, /*failed=*/true);
        return;
      }
      for (const EventStore::Event& e : *replay) sendEvent(*reader, stream, e.index, e.data);
      if (s.post && s.pending.empty()) {
        finishReader(*reader, standalone, /*failed=*/false);
        return;
      }
      s.reader = reader;
    }
    watchReader(stream, reader);
  }

  // Ends the session: open streams end, stored events go, requests under way are cancelled.
  void close() {
    {
      std::scoped_lock lock(mu_);
      if (closed_) return;
      closed_ = true;
      for (auto& [id, s] : streams_) {
        if (s.reader) finishReader(*s.reader, id.empty(), /*failed=*/true);
      }
      streams_.clear();
      routes_.clear();
      events_.clear();
    }
    protocol_->cancelAll();
  }

 private:
  // The request reading a stream at the moment.
  struct Reader {
    std::shared_ptr<ResponseWriter> writer;
    HttpHeaders head;  // status 200 with these goes out with the first event
    bool started;      // status and headers sent
  };
  struct Stream {
    bool post = false;               // a POST's stream, which ends when its requests are answered
    std::vector<RequestId> pending;  // POST streams: requests not yet answered
    std::shared_ptr<Reader> reader;  // null while nobody reads the stream
  };

  explicit HttpSession(std::string id) : id_(std::move(id)) {
    streams_[""];
    events_.open("");
  }

  void receiveAll(std::vector<Message> messages) {
    // The protocol session takes messages one at a time in arrival order, while POSTs of one
    // session may come on several connections at once.
    std::scoped_lock lock(receive_mu_);
    for (Message& m : messages) protocol_->receive(std::move(m));
  }

  void watchReader(const std::string& stream, const std::shared_ptr<Reader>& reader) {
    std::weak_ptr<HttpSession> weak = weak_from_this();
    // Weak: the writer keeps this callback, and the reader keeps the writer.
    std::weak_ptr<Reader> weak_reader = reader;
    reader->writer->onGone([weak, stream, weak_reader] {
      auto self = weak.lock();
      auto reader = weak_reader.lock();
      if (!self || !reader) return;
      // The stream stays, with its events stored, for the client to resume.
      std::scoped_lock lock(self->mu_);
      const auto it = self->streams_.find(stream);
      if (it != self->streams_.end() && it->second.reader == reader) it->second.reader.reset();
    });
  }

  // The outbox: every reply goes to the stream of the POST that carried its request while
  // that stream is open, else to the standalone stream.
  void deliver(std::string message, const RequestId& answers) {
    std::scoped_lock lock(mu_);
    if (closed_) return;
    std::string target;
    if (const auto route = routes_.find(answers); route != routes_.end()) {
      // One id may be reused by several POSTs; the first open stream waiting for it wins.
      auto& candidates = route->second;
      for (auto c = candidates.begin(); c != candidates.end(); ++c) {
        auto& pending = streams_.at(*c).pending;
        const auto p = std::find(pending.begin(), pending.end(), answers);
        if (p == pending.end()) continue;
        pending.erase(p);
        target = *c;
        candidates.erase(c);
        break;
      }
      if (candidates.empty()) routes_.erase(route);
    }
    Stream& s = streams_.at(target);
    const uint64_t index = events_.append(target, message);
    if (!s.reader) return;
    sendEvent(*s.reader, target, index, message);
    if (s.post && s.pending.empty()) {
      finishReader(*s.reader, false, /*failed=*/false);
      s.reader.reset();
    }
  }

  static void startReader(Reader& reader) {
    if (reader.started) return;
    reader.started = true;
    reader.writer->startStream(200, reader.head);
  }

  static void sendEvent(Reader& reader, const std::string& stream, uint64_t index,
                        std::string_view data) {
    startReader(reader);
    reader.writer->write(formatEvent(stream, index, data));
  }

  // A stream whose status has gone out just ends; a POST stream that fails before its first
  // event can still say so with a 500.
  static void finishReader(Reader& reader, bool standalone, bool failed) {
    if (!reader.started && failed && !standalone) {
      serve::replyError(*reader.writer, 500, "Internal Server Error");
      return;
    }
    startReader(reader);
    reader.writer->end();
  }

  const std::string id_;
  std::shared_ptr<Session> protocol_;  // set once by create()

  std::mutex receive_mu_;  // serializes protocol_->receive

  std::mutex mu_;
  // Guarded by mu_.
  bool closed_ = false;
  EventStore events_;
  std::unordered_map<std::string, Stream> streams_;  // "" is the standalone stream
  // For each request under way, the POST streams waiting for its reply, oldest first.
  std::unordered_map<RequestId, std::vector<std::string>, RequestIdHash> routes_;
};

size_t StreamableHttpHandler::sessionCount() const {
  std::scoped_lock lock(mu_);
  return sessions_.size();
}

void StreamableHttpHandler::handle(std::shared_ptr<ResponseWriter> writer,
                                   serve::HttpRequest request) {
  const std::string& method = request.method;

  bool accepts_json = false, accepts_events = false;
  for (std::string_view value : request.headerValues("Accept")) {
    while (true) {
      const size_t comma = value.find(',');
      const std::string_view part = trimBlanks(value.substr(0, comma));
      if (part == "*/*") accepts_json = accepts_events = true;
      if (part == "application/json" || part == "application/*") accepts_json = true;
      if (part == "text/event-stream" || part == "text/*") accepts_events = true;
      if (comma == value.npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (method == "GET" && !accepts_events) {
    serve::replyError(*writer, 400, "Accept must contain 'text/event-stream' for GET requests");
    return;
  }
  if (method != "GET" && method != "DELETE" && !(accepts_json && accepts_events)) {
    serve::replyError(*writer, 400,
                      "Accept must contain both 'application/json' and 'text/event-stream'");
    return;
  }

  const std::string_view session_id = headerValue(request, "Mcp-Session-Id");
  std::shared_ptr<HttpSession> session;
  if (!session_id.empty()) {
    std::scoped_lock lock(mu_);
    const auto it = sessions_.find(std::string(session_id));
    if (it != sessions_.end()) session = it->second;
  }
  if (!session_id.empty() && !session) {
    serve::replyError(*writer, 404, "session not found");
    return;
  }

  if (method == "DELETE") {
    if (!session) {
      serve::replyError(*writer, 400, "Bad Request: DELETE requires an Mcp-Session-Id header");
      return;
    }
    {
      std::scoped_lock lock(mu_);
      sessions_.erase(session->id());
    }
    session->close();
    writer->reply(204, {}, "");
    return;
  }
  if (method != "GET" && method != "POST") {
    serve::replyError(*writer, 405,
                      "Method Not Allowed: streamable MCP servers support GET, POST, and DELETE "
                      "requests",
                      {{"Allow", "GET, POST, DELETE"}});
    return;
  }
  if (method == "GET" && !session) {
    serve::replyError(*writer, 405, "GET requires an active session");
    return;
  }

  std::string version(headerValue(request, "Mcp-Protocol-Version"));
  if (version.empty()) version = kDefaultProtocolVersion;
  if (!isSupportedProtocolVersion(version)) {
    std::string supported;
    for (std::string_view v : kSupportedProtocolVersions) {
      if (!supported.empty()) supported += ',';
      supported += v;
    }
    serve::replyError(*writer, 400,
                      "Bad Request: Unsupported protocol version (supported versions: " +
                          supported + ")");
    return;
  }

  if (!session) {
    // Every POST without an id opens a session, even one that goes on to fail: the id only
    // reaches a client on the stream of an initialize request.
    session = HttpSession::create(newRandomId(), server_, pool_);
    std::scoped_lock lock(mu_);
    sessions_[session->id()] = session;
  }
  if (method == "GET") {
    handleGet(std::move(writer), request, session);
  } else {
    handlePost(std::move(writer), request, std::move(session), std::move(version));
  }
}

void StreamableHttpHandler::handlePost(std::shared_ptr<ResponseWriter> writer,
                                       const serve::HttpRequest& request,
                                       std::shared_ptr<HttpSession> session,
                                       std::string protocol_version) {
  if (!headerValue(request, "Last-Event-ID").empty()) {
    serve::replyError(*writer, 400, "can't send Last-Event-ID for POST request");
    return;
  }
  auto* raw = writer.get();
  raw->readBody([writer = std::move(writer), session = std::move(session),
                 version = std::move(protocol_version)](util::Result<std::string> body) {
    if (!body) {
      serve::replyError(*writer, 400, "failed to read body");
      return;
    }
    if (body->empty()) {
      serve::replyError(*writer, 400, "POST requires a non-empty body");
      return;
    }
    auto json = parseJsonText(*body);
    if (!json) {
      serve::replyError(*writer, 400, "malformed payload: " + json.error().message());
      return;
    }
    auto incoming = parseIncoming(std::move(json).value());
    if (!incoming) {
      serve::replyError(*writer, 400, "malformed payload: " + incoming.error().message());
      return;
    }
    if (incoming->is_batch) {
      if (util::Status allowed = checkBatchAllowed(version); !allowed) {
        serve::replyError(*writer, 400, allowed.error().message());
        return;
      }
    }
    // Nothing reaches the session unless every message can be taken.
    for (const Message& m : incoming->messages) {
      if (util::Status ok = checkRequest(m); !ok) {
        serve::replyError(*writer, 400, ok.error().message());
        return;
      }
    }
    session->servePost(writer, std::move(incoming->messages));
  });
}

void StreamableHttpHandler::handleGet(std::shared_ptr<ResponseWriter> writer,
                                      const serve::HttpRequest& request,
                                      const std::shared_ptr<HttpSession>& session) {
  std::optional<EventId> resume;
  if (const std::string_view last = headerValue(request, "Last-Event-ID"); !last.empty()) {
    resume = parseEventId(last);
    if (!resume) {
      serve::replyError(*writer, 400, "malformed Last-Event-ID " + util::quote(last));
      return;
    }
  }
  session->serveGet(writer, resume);
}

}  // namespace larkhold::mcp
