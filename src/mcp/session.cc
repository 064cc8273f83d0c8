/*
 * Runs one client's protocol session: receive() checks each incoming message, answers
 * notifications and initialize on the calling thread, and posts every other request to the worker
 * pool. Each posted request is entered in in_flight_ with its own stop_source and counted in
 * running_ under mu_. After the worker hands its reply to the outbox it calls finish(), which
 * removes the entry and wakes waitIdle(). Cancellation, by notification or by cancelAll(), only
 * signals a request's stop_source; the request still gets a reply. tools/list pages through the
 * server's listing with base64 cursors that carry the last tool name of the page.
 */
#include "mcp/session.h"

#include <string_view>

#include "mcp/methods.h"
#include "util/text.h"

namespace larkhold::mcp {

namespace {

// A string member of an object, or nullptr.
const std::string* stringMember(const std::optional<Json>& object, std::string_view key) {
  // Returns null for absent params, params that are not an object, a missing key or a value that
  // is not a string, so callers handle all of these alike.
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it != object->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Cursors name the last tool of the previous page, base64-encoded so clients treat them as
// opaque.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with '=' padding: for "ab" the bytes 0x61 0x62 give the digits 24 and 22 plus a
// partial digit, producing "YWI=".
std::string encodeCursor(std::string_view name) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : name) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kBase64[(buffer >> bits) & 0x3F];
    }
  }
  // The 2 or 4 bits left over are shifted up to fill a whole digit with zeros; for "ab" the last 4
  // bits of 0x62 become digit 8, 'I'.
  if (bits > 0) out += kBase64[(buffer << (6 - bits)) & 0x3F];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// Returns nullopt for a length that is not a multiple of four, a character outside the alphabet,
// data after '=' or more than two '='. Example: "YWI=" yields 'a' from the first 12 bits and 'b'
// from the next 10 bits.
std::optional<std::string> decodeCursor(std::string_view cursor) {
  if (cursor.size() % 4 != 0) return std::nullopt;
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : cursor) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    const char* at = std::char_traits<char>::find(kBase64, 64, c);
    if (at == nullptr) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(at - kBase64);
    bits += 6;
    // A byte is emitted once 8 bits have accumulated; the 2 or 4 bits still buffered at the end
    // are the encoder's zero fill and are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

// With 2500 tools, the first page holds entries 0 to 999 and its cursor names entry 999.
constexpr size_t kToolsPageSize = 1000;

}  // namespace

// The constructor is private, so every Session is owned by a shared_ptr, which start() needs for
// shared_from_this.
std::shared_ptr<Session> Session::create(const Server& server, WorkerPool& pool, Outbox outbox) {
  return std::shared_ptr<Session>(new Session(server, pool, std::move(outbox)));
}

void Session::receive(Message message) {
  if (message.kind == Message::Kind::kResponse) return;  // we never send requests
  // A failed check gets an error reply only if there is an id to answer; invalid notifications are
  // dropped silently.
  if (util::Status ok = checkRequest(message); !ok) {
    if (message.hasId()) outbox_(errorReply(*message.id, ok.error()), *message.id);
    return;
  }
  if (message.kind == Message::Kind::kNotification) {
    handleNotification(message);
    return;
  }
  if (message.method == "initialize") {
    handleInitialize(message);
    return;
  }
  // Before initialize, ping is the only request that gets a real answer; every other request gets
  // an error reply.
  if (message.method != "ping") {
    bool initialized;
    {
      std::scoped_lock lock(mu_);
      initialized = initialized_;
    }
    if (!initialized) {
      outbox_(errorReply(*message.id, 0,
                         "method " + util::quote(message.method) +
                             " is invalid during session initialization"),
              *message.id);
      return;
    }
  }
  start(std::move(message));
}

void Session::handleNotification(const Message& message) {
  if (message.method != "notifications/cancelled") return;
  // The request id may be a number or a text; anything else names no request.
  if (!message.params || !message.params->is_object()) return;
  const auto it = message.params->find("requestId");
  if (it == message.params->end()) return;
  // An id that has already finished, or was never seen, is not in in_flight_, so the notification
  // does nothing.
  auto id = RequestId::fromJson(*it);
  if (!id) return;
  std::shared_ptr<std::stop_source> source;
  {
    std::scoped_lock lock(mu_);
    const auto found = in_flight_.find(*id);
    if (found != in_flight_.end()) source = found->second;
  }
  // Stop is requested outside mu_, so callbacks registered on the token never run while mu_ is
  // held.
  if (source) source->request_stop();
}

void Session::handleInitialize(const Message& message) {
  const std::string* asked = stringMember(message.params, "protocolVersion");
  const bool supported = asked != nullptr && isSupportedProtocolVersion(*asked);
  const std::string_view answered = supported ? std::string_view(*asked) : kLatestProtocolVersion;
  {
    std::scoped_lock lock(mu_);
    initialized_ = true;
    // The batching rule reads the version differently from the answer: a request naming no
    // version is taken as the oldest that still allowed batches.
    batch_version_ = supported ? *asked
                     : asked == nullptr ? std::string(kDefaultProtocolVersion)
                                        : std::string(kLatestProtocolVersion);
  }
  std::string result = R"({"capabilities":{"logging":{},"tools":{"listChanged":true}},"protocolVersion":)";
  appendJsonString(result, answered);
  result += R"(,"serverInfo":{"name":)";
  appendJsonString(result, server_.name());
  result += R"(,"version":)";
  appendJsonString(result, server_.version());
  result += "}}";
  outbox_(resultReply(*message.id, result), *message.id);
}

void Session::start(Message message) {
  // The entry and the count are registered before posting, so a cancel that arrives at once finds
  // the request and waitIdle() cannot return before the worker runs.
  auto source = std::make_shared<std::stop_source>();
  {
    std::scoped_lock lock(mu_);
    in_flight_[*message.id] = source;
    ++running_;
  }
  // The lambda's copy of self keeps the session alive until the reply is sent, even if every other
  // owner has let go.
  pool_.post([self = shared_from_this(), message = std::move(message), source]() {
    std::string reply;
    try {
      reply = self->answer(message, source->get_token());
    } catch (const std::exception& e) {
      // Nothing a caller sends may leave a request unanswered.
      reply = errorReply(*message.id, 0, std::string("internal error: ") + e.what());
    }
    // The reply goes to the outbox before finish() decrements running_, so waitIdle() returning
    // means every reply has been handed over.
    self->outbox_(std::move(reply), *message.id);
    self->finish(*message.id, source);
  });
}

void Session::finish(const RequestId& id, const std::shared_ptr<std::stop_source>& source) {
  {
    std::scoped_lock lock(mu_);
    const auto it = in_flight_.find(id);
    // The entry is removed only if it still holds this request's source: a newer request that
    // reused the id has replaced it and must stay cancellable.
    if (it != in_flight_.end() && it->second == source) in_flight_.erase(it);
    --running_;
  }
  idle_.notify_all();
}

std::string Session::answer(const Message& message, const std::stop_token& stop) {
  const RequestId& id = *message.id;
  // A request cancelled while it waited in the pool queue is answered with the cancellation error,
  // without running.
  if (stop.stop_requested()) return errorReply(id, 0, util::kCanceledMessage);
  const std::string& method = message.method;
  if (method == "ping") return resultReply(id, "{}");
  if (method == "tools/call") return callTool(message, stop);
  if (method == "tools/list") return listTools(message);
  if (method == "logging/setLevel") {
    const std::string* level = stringMember(message.params, "level");
    std::scoped_lock lock(mu_);
    // An absent or non-string level is stored as the empty string.
    log_level_ = level ? *level : std::string();
    return resultReply(id, "{}");
  }
  if (method == "prompts/list") return resultReply(id, R"({"prompts":[]})");
  if (method == "resources/list") return resultReply(id, R"({"resources":[]})");
  if (method == "resources/templates/list") return resultReply(id, R"({"resourceTemplates":[]})");
  // The one remaining method, completion/complete, has no handler on this server.
  return errorReply(id, kMethodNotFound, "method not found: " + util::quote(method));
}

std::string Session::listTools(const Message& message) const {
  const RequestId& id = *message.id;
  const auto& listing = server_.listing();
  size_t first = 0;
  if (message.params && message.params->is_object()) {
    const auto cursor = message.params->find("cursor");
    // A null cursor counts as no cursor and starts from the first tool; a cursor that is not a
    // string, or not valid base64, is rejected.
    if (cursor != message.params->end() && !cursor->is_null()) {
      std::optional<std::string> after;
      if (cursor->is_string()) after = decodeCursor(cursor->get_ref<const std::string&>());
      if (!after) return errorReply(id, kInvalidParams, "invalid params");
      while (first < listing.size() && listing[first].tool->name <= *after) ++first;
    }
  }
  // Entries with names up to and including the cursor are skipped, so the page starts at the first
  // name greater than the previous page's last.
  const size_t end = std::min(listing.size(), first + kToolsPageSize);
  std::string result = R"({"tools":[)";
  for (size_t i = first; i < end; ++i) {
    if (i > first) result += ',';
    result += listing[i].listing_json;
  }
  result += ']';
  // A cursor is issued only when entries remain, so the last page carries no nextCursor.
  if (end < listing.size()) {
    result += R"(,"nextCursor":)";
    appendJsonString(result, encodeCursor(listing[end - 1].tool->name));
  }
  result += '}';
  return resultReply(id, result);
}

std::string Session::callTool(const Message& message, const std::stop_token& stop) const {
  const RequestId& id = *message.id;
  if (!message.params->is_object()) {
    return errorReply(id, kInvalidParams, "invalid params: params must be an object");
  }
  const std::string* name = stringMember(message.params, "name");
  const std::string empty;
  // A missing or non-string name is looked up as the empty name, which normally ends in the
  // unknown-tool error.
  if (name == nullptr) name = &empty;
  const Tool* tool = server_.findTool(*name);
  if (tool == nullptr) return errorReply(id, kInvalidParams, "unknown tool " + util::quote(*name));
  ToolCall call;
  call.name = *name;
  // These pointers refer into message, which outlives the synchronous handler call; arguments
  // stays unset when the key is absent.
  call.params = &*message.params;
  if (const auto args = message.params->find("arguments"); args != message.params->end()) {
    call.arguments = &*args;
  }
  util::Result<std::string> result = tool->handler(stop, call);
  // A handler error becomes an error reply; the handler's result text is the JSON-RPC result.
  if (!result) return errorReply(id, result.error());
  return resultReply(id, *result);
}

void Session::cancelAll() {
  std::scoped_lock lock(mu_);
  // Only signals; the entries and running_ are left to finish(), so the replies still come.
  for (auto& [id, source] : in_flight_) source->request_stop();
}

void Session::waitIdle() {
  std::unique_lock lock(mu_);
  // The predicate is rechecked under mu_, so a wakeup from finish() for another request does not
  // end the wait early.
  idle_.wait(lock, [this] { return running_ == 0; });
}

std::optional<std::string> Session::batchVersion() const {
  std::scoped_lock lock(mu_);
  return batch_version_;
}

}  // namespace larkhold::mcp
