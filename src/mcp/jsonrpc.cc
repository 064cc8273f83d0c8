/*
 * Turns parsed JSON into checked messages and builds reply text. parseIncoming splits a body into
 * one message or a batch and passes each element to parseMessage, which checks the version tag,
 * the id and the method. RequestId holds an id as an integer or a text and writes it back into
 * replies, which are built by joining strings around JSON that is already written.
 */
#include "mcp/jsonrpc.h"

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace larkhold::mcp {

util::Result<RequestId> RequestId::fromJson(const Json& value) {
  if (value.is_string()) return RequestId(value.get<std::string>());
  if (value.is_number_integer()) {
    // An unsigned value above INT64_MAX cannot fit the int64_t alternative, so it is refused
    // rather than wrapped.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{INT64_MAX}) {
      return util::Error("invalid message: id out of range");
    }
    return RequestId(value.get<int64_t>());
  }
  if (value.is_number_float()) {
    // 1.0 names the same request as 1; a fraction names none.
    const double d = value.get<double>();
    // Whole doubles within the int64_t range become integers, so 2.0 becomes 2 and is written back
    // as 2; 2.5, 1e19, NaN and infinities fall through to the error.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return RequestId(static_cast<int64_t>(d));
  }
  return util::Error("invalid message: id must be a number or a string, got " + toJsonText(value));
}

void RequestId::appendJson(std::string& out) const {
  if (const auto* number = std::get_if<int64_t>(&value_)) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, *number);
    out.append(buf, r.ptr);
  } else {
    appendJsonString(out, std::get<std::string>(value_));
  }
}

std::string RequestId::quoted() const {
  if (const auto* number = std::get_if<int64_t>(&value_)) return util::quote(std::to_string(*number));
  return util::quote(std::get<std::string>(value_));
}

size_t RequestId::hash() const {
  if (const auto* number = std::get_if<int64_t>(&value_)) return std::hash<int64_t>()(*number);
  return std::hash<std::string>()(std::get<std::string>(value_)) ^ 0x9e3779b97f4a7c15ULL;
}

util::Result<Message> parseMessage(Json&& value) {
  if (!value.is_object()) {
    return util::Error("invalid message: want a JSON object, got " +
                       std::string(value.is_array() ? "an array" : value.type_name()));
  }
  const auto version = value.find("jsonrpc");
  std::string tag;
  // A tag that is not a string is written as JSON text, so a numeric 2 is reported as "2" and
  // never matches.
  if (version != value.end()) tag = version->is_string() ? version->get<std::string>() : toJsonText(*version);
  if (tag != "2.0") {
    return util::Error("invalid message version tag " + util::quote(tag) + "; expected " +
                       util::quote("2.0"));
  }
  Message message;
  // An id of null counts as no id, so a message with a method and "id": null is a notification.
  if (const auto id = value.find("id"); id != value.end() && !id->is_null()) {
    auto parsed = RequestId::fromJson(*id);
    if (!parsed) return parsed.error();
    message.id = std::move(parsed).value();
  }
  if (const auto method = value.find("method"); method != value.end()) {
    if (!method->is_string()) return util::Error("invalid message: method must be a string");
    message.method = method->get<std::string>();
    message.kind = message.id ? Message::Kind::kRequest : Message::Kind::kNotification;
    if (const auto params = value.find("params"); params != value.end()) {
      message.params = std::move(*params);
    }
    return message;
  }
  // Only a message without a method gets here; its result or error members are not checked.
  if (!message.id) return util::Error("invalid message: a response must have an id");
  message.kind = Message::Kind::kResponse;
  return message;
}

util::Result<Incoming> parseIncoming(Json&& value) {
  Incoming incoming;
  if (!value.is_array()) {
    auto message = parseMessage(std::move(value));
    if (!message) return message.error();
    incoming.messages.push_back(std::move(message).value());
    return incoming;
  }
  if (value.empty()) return util::Error("empty batch");
  incoming.is_batch = true;
  incoming.messages.reserve(value.size());
  // One bad element fails the whole batch. Each request's id is compared with every earlier
  // request's id: the number 1 and the text "1" differ, while two requests with id 1 fail with
  // duplicate message ID "1".
  for (auto& element : value) {
    auto message = parseMessage(std::move(element));
    if (!message) return message.error();
    if (message->kind == Message::Kind::kRequest) {
      for (const Message& earlier : incoming.messages) {
        if (earlier.kind == Message::Kind::kRequest && earlier.id == message->id) {
          return util::Error("duplicate message ID " + message->id->quoted());
        }
      }
    }
    incoming.messages.push_back(std::move(message).value());
  }
  return incoming;
}

util::Result<Json> parseJsonText(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what went wrong.
    std::string_view what = e.what();
    if (const size_t tag_end = what.find("] "); what.starts_with("[json.") && tag_end != what.npos) {
      what.remove_prefix(tag_end + 2);
    }
    return util::Error(std::string(what));
  }
}

std::string resultReply(const RequestId& id, std::string_view result_json) {
  std::string out;
  out.reserve(result_json.size() + 40);
  out += R"({"jsonrpc":"2.0","id":)";
  id.appendJson(out);
  out += R"(,"result":)";
  // result_json goes in unchanged, so it must already be JSON text, such as the output of
  // writeJson.
  out += result_json;
  out += '}';
  return out;
}

std::string errorReply(const RequestId& id, int code, std::string_view message) {
  std::string out;
  out.reserve(message.size() + 64);
  out += R"({"jsonrpc":"2.0","id":)";
  id.appendJson(out);
  out += R"(,"error":{"code":)";
  out += std::to_string(code);
  out += R"(,"message":)";
  appendJsonString(out, message);
  out += "}}";
  return out;
}

bool isSupportedProtocolVersion(std::string_view version) {
  for (std::string_view v : kSupportedProtocolVersions) {
    if (v == version) return true;
  }
  return false;
}

util::Status checkBatchAllowed(std::string_view version) {
  // The versions share a fixed-width year-month-day form, so plain string comparison orders them
  // by date; every version from the latest on, known or not, is refused.
  if (version >= kLatestProtocolVersion) {
    return util::Error("JSON-RPC batching is not supported in " + std::string(kLatestProtocolVersion) +
                       " and later (request version: " + std::string(version) + ")");
  }
  return {};
}

}  // namespace larkhold::mcp
