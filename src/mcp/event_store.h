// The events a Streamable HTTP session has sent, kept so that a client can resume a stream
// after losing its connection. Bounded in bytes: the oldest events go first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace larkhold::mcp {

inline constexpr size_t kMaxStoredEventBytes = 10 * 1024 * 1024;

// Thread safety: none; the owning session guards it with its lock.
class EventStore {
 public:
  explicit EventStore(size_t max_bytes = kMaxStoredEventBytes) : max_bytes_(max_bytes) {}

  struct Event {
    uint64_t index;
    std::string data;
  };

  // Registers a stream, with no events yet. Opening a known stream changes nothing.
  void open(const std::string& stream);
  bool has(const std::string& stream) const { return streams_.count(stream) != 0; }

  // Stores the next event of a known stream and returns its index (0, 1, ...). Before it is
  // stored, while the total exceeds the limit, the oldest event of each stream is dropped in
  // turn, so one busy stream cannot starve the resumption of the others.
  // REQUIRES: has(stream)
  uint64_t append(const std::string& stream, std::string data);

  // The stored events of a stream with an index above `after` (all of them when nullopt).
  // Fails with "events dropped" when some of the events asked for are no longer stored, and
  // with "unknown stream" for a stream never opened.
  util::Result<std::vector<Event>> after(const std::string& stream,
                                         std::optional<uint64_t> after) const;

  // Forgets every stream and event.
  void clear();

  size_t storedBytes() const { return stored_bytes_; }

 private:
  struct Stream {
    std::deque<Event> events;
    uint64_t next_index = 0;
  };
  void dropOldest();

  const size_t max_bytes_;
  std::unordered_map<std::string, Stream> streams_;
  std::vector<std::string> order_;  // streams in the order opened: the dropping order
  size_t stored_bytes_ = 0;
};

}  // namespace larkhold::mcp
