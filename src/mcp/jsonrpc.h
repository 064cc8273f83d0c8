// JSON-RPC 2.0 messages: ids, the message rules every transport applies, and replies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/json.h"
#include "util/error.h"

namespace larkhold::mcp {

// Error codes that reach clients.
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// A request id: a whole number or a text, echoed back exactly as received.
class RequestId {
 public:
  explicit RequestId(int64_t number) : value_(number) {}
  explicit RequestId(std::string text) : value_(std::move(text)) {}

  // A number (whole) or a string; anything else is refused.
  static util::Result<RequestId> fromJson(const Json& value);

  void appendJson(std::string& out) const;
  // The id as a double-quoted text for messages ("1", "abc").
  std::string quoted() const;

  bool operator==(const RequestId& other) const = default;
  size_t hash() const;

 private:
  std::variant<int64_t, std::string> value_;
};

struct RequestIdHash {
  size_t operator()(const RequestId& id) const { return id.hash(); }
};

// One message as received. A message with a method is a request, or a notification when it
// has no id; one without a method is a response.
struct Message {
  enum class Kind { kRequest, kNotification, kResponse };
  Kind kind = Kind::kNotification;
  std::optional<RequestId> id;
  std::string method;
  std::optional<Json> params;  // absent when the message has no "params" member

  bool hasId() const { return id.has_value(); }
};

// Applies the message rules to one parsed JSON value: a "jsonrpc" member of "2.0", an id that
// is a number or a text, a method that is a text, a response that has an id.
util::Result<Message> parseMessage(Json&& value);

// A parsed body: one message, or a batch (a JSON array of them).
struct Incoming {
  bool is_batch = false;
  std::vector<Message> messages;
};
// Applies the rules to a whole value; refuses an empty batch ("empty batch") and a batch with
// two requests of the same id ("duplicate message ID %q").
util::Result<Incoming> parseIncoming(Json&& value);

// Parses JSON text, with the parser's message on failure.
util::Result<Json> parseJsonText(std::string_view text);

// The reply texts, compact, keys in the order jsonrpc, id, result/error.
std::string resultReply(const RequestId& id, std::string_view result_json);
std::string errorReply(const RequestId& id, int code, std::string_view message);
inline std::string errorReply(const RequestId& id, const util::Error& error) {
  return errorReply(id, error.rpcCode().value_or(0), error.message());
}

// The protocol versions this server speaks, newest first, and the batching rule: batches are
// refused from this version on.
inline constexpr std::string_view kLatestProtocolVersion = "2025-06-18";
inline constexpr std::string_view kDefaultProtocolVersion = "2025-03-26";
inline constexpr std::string_view kSupportedProtocolVersions[] = {"2025-06-18", "2025-03-26",
                                                                  "2024-11-05"};
bool isSupportedProtocolVersion(std::string_view version);
// "JSON-RPC batching is not supported in 2025-06-18 and later (request version: %s)" when the
// version refuses batches, otherwise nothing.
util::Status checkBatchAllowed(std::string_view version);

}  // namespace larkhold::mcp
