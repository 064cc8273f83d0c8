/*
 * Tracks, across calls on a growing buffer, where one JSON value ends. A bare number or literal
 * ends at a delimiter byte; strings, objects and arrays end when their quotes and brackets
 * balance. Each call continues from cursor_, and only the pairing of brackets is checked.
 */
#include "mcp/json_stream.h"

namespace larkhold::mcp {

namespace {

bool endsScalar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' ||
         c == ']' || c == '{' || c == '}' || c == '"';
}

}  // namespace

JsonValueScanner::State JsonValueScanner::scan(std::string_view buffer, size_t start) {
  if (!started_) {
    started_ = true;
    cursor_ = start;
    const char first = buffer[start];
    if (first != '{' && first != '[' && first != '"') scalar_ = true;
  }
  // A scalar is complete only once a delimiter is seen, since more digits may follow: "12" needs
  // more, then "123," completes with end() at the comma.
  if (scalar_) {
    while (cursor_ < buffer.size() && !endsScalar(buffer[cursor_])) ++cursor_;
    return cursor_ < buffer.size() ? State::kComplete : State::kNeedMore;
  }
  while (cursor_ < buffer.size()) {
    const char c = buffer[cursor_++];
    if (in_string_) {
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '"') {
        in_string_ = false;
        if (open_.empty()) return State::kComplete;  // a bare string
      }
      continue;
    }
    switch (c) {
      case '"': in_string_ = true; break;
      case '{': open_.push_back('}'); break;
      case '[': open_.push_back(']'); break;
      case '}':
      case ']':
        // A closer that does not match the innermost opener, as in [}, is malformed.
        if (open_.empty() || open_.back() != c) return State::kMalformed;
        open_.pop_back();
        if (open_.empty()) return State::kComplete;
        break;
      default: break;
    }
  }
  return State::kNeedMore;
}

JsonValueScanner::State JsonValueScanner::finish(std::string_view buffer, size_t start) {
  const State state = scan(buffer, start);
  // At end of input a scalar ends with the buffer, so 42 alone completes with end() at 2; an
  // unclosed container stays kNeedMore.
  if (state == State::kNeedMore && scalar_) {
    cursor_ = buffer.size();
    return State::kComplete;
  }
  return state;
}

}  // namespace larkhold::mcp
