// knowledge_search through the real binary over stdio against the same two statements run
// straight through SQLite in this process (prepared once) on the same file, for a fixed corpus
// of 10k and 100k text items plus a quarter as many facts. The difference at the median is
// what the server adds to a call: pipes, JSON, validation, the pool and the reply.
//
//   search_bench [rounds] [binary]
//
// rounds: passes over the query list for each side (default 40); the 8-in-flight run makes
// as many calls as the sequential one.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "retrieval/fts_query.h"
#include "wire_bench.h"

namespace larkhold::bench {
namespace {

constexpr uint64_t kSeed = 42;
constexpr int kInFlight = 8;
constexpr int kLimit = 5;  // the server's default, as no call below gives one

struct Query {
  const char* kind;
  const char* text;
};
// Common words are in most items; the made-up words of the vocabulary's tail in few.
const Query kQueries[] = {
    {"common", "the"},
    {"common", "time"},
    {"common", "people"},
    {"common", "world"},
    {"rare", "zemquaba"},
    {"rare", "drikoven"},
    {"rare", "torshimu"},
    {"rare", "nelpori"},
    {"multi", "green river"},
    {"multi", "public school system"},
    {"multi", "garden market bridge"},
    {"multi", "new drikoven"},
};

const char kSearchTexts[] =
    "SELECT k.id,k.title,k.content,k.source,k.tags FROM knowledge_text_fts f JOIN knowledge_text "
    "k ON k.id=f.rowid WHERE knowledge_text_fts MATCH ? ORDER BY bm25(knowledge_text_fts) LIMIT ?";
const char kSearchFacts[] =
    "SELECT k.id,k.subject,k.predicate,k.value,k.source,k.tags FROM knowledge_fact_fts f JOIN "
    "knowledge_fact k ON k.id=f.rowid WHERE knowledge_fact_fts MATCH ? ORDER BY "
    "bm25(knowledge_fact_fts) LIMIT ?";

// The search done directly: both statements, each hit's columns copied out as the server does.
class RawSearch {
 public:
  explicit RawSearch(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      die("open for the raw search");
    }
    sqlite3_prepare_v2(db_, kSearchTexts, -1, &texts_, nullptr);
    sqlite3_prepare_v2(db_, kSearchFacts, -1, &facts_, nullptr);
  }
  ~RawSearch() {
    sqlite3_finalize(texts_);
    sqlite3_finalize(facts_);
    sqlite3_close(db_);
  }

  // The number of hits, at most the limit.
  size_t run(const std::string& query) {
    const std::string match = retrieval::ftsQuery(query);
    std::vector<std::string> hits;
    for (sqlite3_stmt* stmt : {texts_, facts_}) {
      sqlite3_bind_text(stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 2, kLimit);
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (hits.size() >= static_cast<size_t>(kLimit)) break;
        std::string row;
        for (int c = 1; c < sqlite3_column_count(stmt); ++c) {
          row.append(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                     static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
        }
        hits.push_back(std::move(row));
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        die(std::string("raw search: ") + sqlite3_errmsg(db_));
      sqlite3_reset(stmt);
    }
    return hits.size();
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* texts_ = nullptr;
  sqlite3_stmt* facts_ = nullptr;
};

int pingCount(int rounds) { return rounds * static_cast<int>(std::size(kQueries)); }

std::string searchArguments(const char* text) {
  std::string arguments = R"({"query":)";
  arguments += quoted(text);
  arguments += '}';
  return arguments;
}

void measure(const std::string& binary, const Vocabulary& vocabulary, int texts, int rounds) {
  ScratchDir dir;
  const auto build_start = Clock::now();
  createSchema(dir.file());
  fill(dir.file(), vocabulary, kSeed, texts, texts / 4);
  const double build_s = micros(Clock::now() - build_start) / 1e6;

  RawSearch raw(dir.file());
  Server server(binary, dir.path());
  int64_t id = 1;
  // Warm both sides: pages in the cache, statements prepared, pool connections open.
  for (const Query& q : kQueries) {
    raw.run(q.text);
    server.call(id++, "knowledge_search", searchArguments(q.text));
  }

  std::map<std::string, std::vector<double>> raw_us;
  std::map<std::string, std::vector<double>> server_us;
  for (int round = 0; round < rounds; ++round) {
    // Alternate the sides query by query, so that a busy moment of the machine hits both.
    for (const Query& q : kQueries) {
      auto start = Clock::now();
      raw.run(q.text);
      const double r = micros(Clock::now() - start);
      const std::string args = searchArguments(q.text);
      start = Clock::now();
      server.call(id++, "knowledge_search", args);
      const double s = micros(Clock::now() - start);
      for (const std::string& key : {std::string(q.kind), std::string("all")}) {
        raw_us[key].push_back(r);
        server_us[key].push_back(s);
      }
    }
  }
  // The floor of any call: a ping through the same pipes, threads and JSON-RPC layer.
  std::vector<double> ping_us;
  for (int i = 0; i < pingCount(rounds); ++i) {
    const auto start = Clock::now();
    server.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
                "\n");
    server.readLine();
    ping_us.push_back(micros(Clock::now() - start));
  }
  const int calls = rounds * static_cast<int>(std::size(kQueries));
  const double calls_per_s =
      throughput(server, "knowledge_search", calls, kInFlight, id, [](int i) {
        return searchArguments(kQueries[static_cast<size_t>(i) % std::size(kQueries)].text);
      });

  std::printf("\n%d text items, %d facts (built in %.1f s); %d sequential calls per side\n", texts,
              texts / 4, build_s, calls);
  std::printf("%-7s %10s %10s %10s %10s %8s %10s\n", "queries", "server p50", "server p99",
              "raw p50", "raw p99", "ratio", "added us");
  for (const char* kind : {"common", "rare", "multi", "all"}) {
    const double s50 = percentile(server_us[kind], 0.5);
    const double r50 = percentile(raw_us[kind], 0.5);
    std::printf("%-7s %10.0f %10.0f %10.0f %10.0f %8.2f %10.0f\n", kind, s50,
                percentile(server_us[kind], 0.99), r50, percentile(raw_us[kind], 0.99), s50 / r50,
                s50 - r50);
  }
  std::printf("ping round trip p50 %.0f us; server with %d in flight: %.0f calls/s\n",
              percentile(ping_us, 0.5), kInFlight, calls_per_s);
  std::fflush(stdout);
}

}  // namespace
}  // namespace larkhold::bench

int main(int argc, char** argv) {
  using namespace larkhold::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  const std::string binary = argc > 2 ? argv[2] : LARKHOLD_BINARY;
  const Vocabulary vocabulary;
  std::printf(
      "knowledge_search over stdio against the same statements run directly (times in us)\n");
  for (int texts : {10000, 100000}) measure(binary, vocabulary, texts, rounds);
  return 0;
}
