// Finds where one JSON value ends in a stream that arrives in pieces, without parsing it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace larkhold::mcp {

// Scans one value starting at a non-white-space byte. Feed it the whole buffer each time more
// bytes arrive; it resumes where it stopped.
class JsonValueScanner {
 public:
  enum class State { kNeedMore, kComplete, kMalformed };

  // REQUIRES: buffer[start] is the first byte of the value; `start` stays the same between
  // calls until reset().
  State scan(std::string_view buffer, size_t start);
  // At end of input a bare number or literal ends with the stream.
  State finish(std::string_view buffer, size_t start);
  // One past the last byte of the value, once kComplete.
  size_t end() const { return cursor_; }
  void reset() { *this = JsonValueScanner(); }

 private:
  bool started_ = false;
  size_t cursor_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool scalar_ = false;
  std::vector<char> open_;  // closing brackets still expected, innermost last
};

}  // namespace larkhold::mcp
