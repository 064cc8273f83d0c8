// Shared parts of the store benchmarks: calls through the server in flight, a fixed
// English-like corpus from a seeded generator, and bulk filling of a database file through
// SQLite itself (the triggers index every row, as they would for the server's own inserts).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/schema.h"
#include "support/server_process.h"

namespace larkhold::bench {

// Runs `count` calls with `in_flight` outstanding at any time; returns calls per second.
// `arguments(i)` gives the arguments of call i.
template <typename Arguments>
double throughput(Server& server, std::string_view tool, int count, int in_flight, int64_t first_id,
                  Arguments arguments) {
  const auto start = Clock::now();
  int sent = 0;
  for (; sent < std::min(count, in_flight); ++sent) {
    server.send(Server::request(first_id + sent, tool, arguments(sent)));
  }
  for (int done = 0; done < count; ++done) {
    const std::string line = server.readLine();
    if (line.find(R"("isError":true)") != std::string::npos) die("call failed: " + line);
    if (sent < count) {
      server.send(Server::request(first_id + sent, tool, arguments(sent)));
      ++sent;
    }
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// splitmix64: the same numbers on every machine and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

// The vocabulary: common English words first, then a long tail of made-up words from fixed
// syllables. Words are drawn with a probability that falls with their rank (about 1/rank),
// so the first words are in most texts and the tail words in a few.
class Vocabulary {
 public:
  Vocabulary() {
    static constexpr const char* kCommon[] = {
        "the",        "of",        "and",         "to",      "in",      "is",      "that",
        "for",        "it",        "as",          "with",    "was",     "on",      "be",
        "at",         "by",        "this",        "had",     "not",     "are",     "but",
        "from",       "or",        "have",        "an",      "they",    "which",   "one",
        "you",        "were",      "all",         "we",      "when",    "there",   "can",
        "been",       "has",       "more",        "if",      "no",      "out",     "do",
        "so",         "time",      "up",          "about",   "than",    "into",    "them",
        "only",       "other",     "new",         "some",    "could",   "these",   "two",
        "may",        "first",     "then",        "any",     "like",    "now",     "my",
        "such",       "over",      "our",         "even",    "most",    "made",    "after",
        "also",       "did",       "many",        "before",  "must",    "through", "years",
        "where",      "much",      "your",        "way",     "well",    "down",    "should",
        "because",    "each",      "just",        "those",   "people",  "how",     "too",
        "little",     "state",     "good",        "very",    "make",    "world",   "still",
        "own",        "see",       "men",         "work",    "long",    "get",     "here",
        "between",    "both",      "life",        "being",   "under",   "never",   "day",
        "same",       "another",   "know",        "while",   "last",    "might",   "us",
        "great",      "old",       "year",        "off",     "come",    "since",   "against",
        "go",         "came",      "right",       "used",    "take",    "three",   "states",
        "himself",    "few",       "house",       "use",     "during",  "without", "again",
        "place",      "american",  "around",      "however", "home",    "small",   "found",
        "thought",    "went",      "say",         "part",    "once",    "general", "high",
        "upon",       "school",    "every",       "until",   "always",  "away",    "something",
        "fact",       "though",    "water",       "less",    "public",  "put",     "think",
        "almost",     "hand",      "enough",      "far",     "took",    "head",    "yet",
        "government", "system",    "better",      "set",     "told",    "nothing", "night",
        "end",        "why",       "called",      "find",    "going",   "look",    "asked",
        "later",      "knew",      "point",       "next",    "program", "city",    "business",
        "give",       "group",     "toward",      "young",   "days",    "let",     "room",
        "president",  "side",      "social",      "present", "given",   "several", "order",
        "national",   "possible",  "rather",      "second",  "face",    "per",     "among",
        "form",       "important", "often",       "things",  "looked",  "early",   "white",
        "case",       "become",    "large",       "big",     "need",    "four",    "within",
        "felt",       "along",     "children",    "saw",     "best",    "church",  "ever",
        "least",      "power",     "development", "light",   "thing",   "seemed",  "family",
        "interest",   "want",      "members",     "mind",    "country", "area",    "others",
        "done",       "turned",    "although",    "open",    "problem", "sense",   "service",
        "war",        "certain",   "river",       "stone",   "green",   "garden",  "letter",
        "market",     "winter",    "summer",      "bridge",  "music",   "paper"};
    static constexpr const char* kSyllables[] = {"ba",  "ko",  "ri",  "mu", "te", "sa",
                                                 "lo",  "ven", "dri", "ka", "po", "nel",
                                                 "shi", "tor", "qua", "zem"};
    for (const char* w : kCommon) words_.emplace_back(w);
    for (const char* a : kSyllables) {
      for (const char* b : kSyllables) {
        for (const char* c : kSyllables) words_.push_back(std::string(a) + b + c);
      }
    }
  }

  size_t size() const { return words_.size(); }
  const std::string& at(size_t rank) const { return words_[rank]; }

  // A rank drawn log-uniformly: P(rank) is about proportional to 1/(rank+1).
  size_t drawRank(Rng& rng) const {
    const double r = std::pow(static_cast<double>(words_.size()) + 1, rng.unit()) - 1;
    return std::min(words_.size() - 1, static_cast<size_t>(r));
  }

  std::string sentence(Rng& rng, size_t words) const {
    std::string out;
    for (size_t i = 0; i < words; ++i) {
      if (i > 0) out += ' ';
      out += words_[drawRank(rng)];
    }
    return out;
  }

 private:
  std::vector<std::string> words_;
};

// Creates the file with the server's own schema script.
inline void createSchema(const std::string& file) {
  auto db = store::Db::open(file);
  if (!db) die("open: " + db.error().message());
  if (auto done = store::migrate(**db); !done) die("migrate: " + done.error().message());
}

// Stores `texts` text items and `facts` facts in one transaction, straight through SQLite.
// Item i holds the unique word "item<i>" besides the drawn ones, so no two are equal.
inline void fill(const std::string& file, const Vocabulary& vocabulary, uint64_t seed, int texts,
                 int facts) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("open for filling");
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* text = nullptr;
  sqlite3_stmt* fact = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO knowledge_text(title,content,source,tags,created_at,updated_at) "
                     "VALUES(?,?,?,?,'2026-01-01T00:00:00Z','2026-01-01T00:00:00Z')",
                     -1, &text, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO knowledge_fact(subject,predicate,value,source,confidence,tags,"
                     "created_at,updated_at) VALUES(?,?,?,?,1.0,?,'2026-01-01T00:00:00Z',"
                     "'2026-01-01T00:00:00Z')",
                     -1, &fact, nullptr);
  static constexpr const char* kTags[] = {"",         "work",     "home,notes",
                                          "research", "sql,work", "travel"};
  static constexpr const char* kSources[] = {"", "conversation", "note", "file"};
  static constexpr const char* kPredicates[] = {"is",   "lives in", "works at", "likes",
                                                "owns", "wrote",    "visited"};
  Rng rng(seed);
  auto bind = [](sqlite3_stmt* stmt, int index, const std::string& value) {
    sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  };
  for (int i = 0; i < texts; ++i) {
    bind(text, 1, vocabulary.sentence(rng, 2 + rng.below(4)));
    bind(text, 2, vocabulary.sentence(rng, 12 + rng.below(30)) + " item" + std::to_string(i));
    bind(text, 3, kSources[rng.below(std::size(kSources))]);
    bind(text, 4, kTags[rng.below(std::size(kTags))]);
    if (sqlite3_step(text) != SQLITE_DONE) die(std::string("fill: ") + sqlite3_errmsg(db));
    sqlite3_reset(text);
  }
  for (int i = 0; i < facts; ++i) {
    bind(fact, 1, vocabulary.sentence(rng, 1 + rng.below(2)));
    bind(fact, 2, kPredicates[rng.below(std::size(kPredicates))]);
    bind(fact, 3, vocabulary.sentence(rng, 1 + rng.below(4)) + " fact" + std::to_string(i));
    bind(fact, 4, kSources[rng.below(std::size(kSources))]);
    bind(fact, 5, kTags[rng.below(std::size(kTags))]);
    if (sqlite3_step(fact) != SQLITE_DONE) die(std::string("fill: ") + sqlite3_errmsg(db));
    sqlite3_reset(fact);
  }
  sqlite3_finalize(text);
  sqlite3_finalize(fact);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die("commit the fill");
  sqlite3_close(db);
}

// A JSON string literal for plain ASCII words (the corpus has no quotes or controls).
inline std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out += text;
  out += '"';
  return out;
}

}  // namespace larkhold::bench
