/*
 * Keeps each stream's events in a deque with its own index counter, so indexes keep counting after
 * old events are trimmed. A stream must be opened before append, which trims across all streams
 * before storing; after then returns what is left above a position.
 */
#include "mcp/event_store.h"

namespace larkhold::mcp {

void EventStore::open(const std::string& stream) {
  if (streams_.try_emplace(stream).second) order_.push_back(stream);
}

uint64_t EventStore::append(const std::string& stream, std::string data) {
  dropOldest();
  Stream& s = streams_.at(stream);
  stored_bytes_ += data.size();
  const uint64_t index = s.next_index++;
  s.events.push_back({index, std::move(data)});
  return index;
}

void EventStore::dropOldest() {
  // Each pass drops at most one event per stream, in opening order, and stops once under the
  // limit: with a limit of 10, A holding 4 and 4 bytes and B holding 6, one pop from A brings 14
  // down to 10.
  while (stored_bytes_ > max_bytes_) {
    for (const std::string& id : order_) {
      if (stored_bytes_ <= max_bytes_) return;
      Stream& s = streams_.at(id);
      if (s.events.empty()) continue;
      stored_bytes_ -= s.events.front().data.size();
      s.events.pop_front();
    }
  }
}

util::Result<std::vector<EventStore::Event>> EventStore::after(
    const std::string& stream, std::optional<uint64_t> after) const {
  const auto it = streams_.find(stream);
  if (it == streams_.end()) return util::Error("unknown stream");
  const Stream& s = it->second;
  const uint64_t first_wanted = after ? *after + 1 : 0;
  // An empty stream counts as starting at next_index, so asking after its last event passes and
  // returns nothing.
  const uint64_t first_stored = s.events.empty() ? s.next_index : s.events.front().index;
  // Without a position the client asks for whatever is left; with one it needs every event
  // after it, and a gap would silently lose messages.
  if (after && first_wanted < first_stored) return util::Error("events dropped");
  std::vector<Event> out;
  for (const Event& e : s.events) {
    if (e.index >= first_wanted) out.push_back(e);
  }
  return out;
}

void EventStore::clear() {
  streams_.clear();
  order_.clear();
  stored_bytes_ = 0;
}

}  // namespace larkhold::mcp
