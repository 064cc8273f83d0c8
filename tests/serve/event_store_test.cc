#include "mcp/event_store.h"

#include <gtest/gtest.h>

namespace larkhold::mcp {
namespace {

std::vector<uint64_t> indexes(const util::Result<std::vector<EventStore::Event>>& events) {
  std::vector<uint64_t> out;
  if (events) {
    for (const auto& e : *events) out.push_back(e.index);
  }
  return out;
}

TEST(EventStoreTest, ReplaysEventsAfterAnIndex) {
  EventStore store;
  store.open("");
  store.open("S");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.append("S", "s" + std::to_string(i)), uint64_t(i));
  EXPECT_EQ(store.append("", "x"), 0u);  // each stream numbers its own events
  struct Case {
    const char* name;
    std::string stream;
    std::optional<uint64_t> after;
    std::vector<uint64_t> want;
  };
  const Case kCases[] = {
      {"all", "S", std::nullopt, {0, 1, 2}},
      {"after the first", "S", 0, {1, 2}},
      {"after the last", "S", 2, {}},
      {"after one not yet sent", "S", 7, {}},
      {"other stream", "", std::nullopt, {0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto events = store.after(c.stream, c.after);
    ASSERT_TRUE(events);
    EXPECT_EQ(indexes(events), c.want);
  }
  EXPECT_EQ(store.after("S", 0)->front().data, "s1");
  auto unknown = store.after("nope", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown stream");
}

TEST(EventStoreTest, DropsTheOldestEventOfEachStreamInTurn) {
  EventStore store(10);
  store.open("A");
  store.open("B");
  for (int i = 0; i < 4; ++i) store.append("A", "aaa");  // 12 bytes: over the limit
  store.append("B", "bb");  // first drops A's oldest (9 <= 10), then stores: 11
  EXPECT_EQ(indexes(store.after("A", std::nullopt)), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(store.storedBytes(), 11u);
  store.append("B", "bb");  // drops A's next oldest (8), then stores: 10, at the limit
  store.append("B", "bb");  // at the limit, not over it: nothing dropped (12)
  EXPECT_EQ(indexes(store.after("A", std::nullopt)), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(indexes(store.after("B", std::nullopt)), (std::vector<uint64_t>{0, 1, 2}));
  store.append("A", "aaa");  // A's oldest goes (9), then it is stored (12)
  EXPECT_EQ(indexes(store.after("A", std::nullopt)), (std::vector<uint64_t>{3, 4}));
  EXPECT_EQ(indexes(store.after("B", std::nullopt)), (std::vector<uint64_t>{0, 1, 2}));
  store.append("A", "aaaaaaaa");  // A's 3 goes (9), then it is stored (17)
  store.append("B", "b");  // A's 4, B's 0, and in the next round A's 5 go (4), then stored
  EXPECT_EQ(indexes(store.after("A", std::nullopt)), (std::vector<uint64_t>{}));
  EXPECT_EQ(indexes(store.after("B", std::nullopt)), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(EventStoreTest, ResumingPastDroppedEventsFails) {
  EventStore store(4);
  store.open("S");
  for (int i = 0; i < 5; ++i) store.append("S", "xx");
  // 0 and 1 are gone: a client that saw 0 would miss 1.
  EXPECT_EQ(indexes(store.after("S", std::nullopt)), (std::vector<uint64_t>{2, 3, 4}));
  auto gap = store.after("S", 0);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().message(), "events dropped");
  EXPECT_EQ(indexes(store.after("S", 1)), (std::vector<uint64_t>{2, 3, 4}));
  store.clear();
  EXPECT_FALSE(store.has("S"));
  EXPECT_EQ(store.storedBytes(), 0u);
}

}  // namespace
}  // namespace larkhold::mcp
