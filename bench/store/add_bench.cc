// knowledge_add_text through the real binary over stdio, on stores that already hold 1k, 10k
// and 100k text items. The duplicate check reads every row (no index serves it), so the cost
// of one add grows with the store; the bench shows by how much, next to the same check run
// straight through SQLite on the same file.
//
//   add_bench [adds] [binary]
//
// adds: sequential adds per store size (default 300); the 8-in-flight run sends twice as many.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wire_bench.h"

namespace larkhold::bench {
namespace {

constexpr uint64_t kSeed = 20260101;
constexpr int kInFlight = 8;

struct Figures {
  int rows;
  double median_us;
  double p99_us;
  double adds_per_s;
  double scan_median_us;  // the duplicate check alone, in this process
};

// The duplicate check's statement, run on the file directly: its median time.
double scanMedian(const std::string& file, int runs) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) die("open for the scan");
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM knowledge_text WHERE content=? ORDER BY id LIMIT 1", -1,
                     &find, nullptr);
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const std::string absent = "not stored " + std::to_string(i);
    const auto start = Clock::now();
    sqlite3_bind_text(find, 1, absent.data(), static_cast<int>(absent.size()), SQLITE_STATIC);
    while (sqlite3_step(find) == SQLITE_ROW) {
    }
    sqlite3_reset(find);
    samples.push_back(micros(Clock::now() - start));
  }
  sqlite3_finalize(find);
  sqlite3_close(db);
  return percentile(samples, 0.5);
}

Figures measure(const std::string& binary, const Vocabulary& vocabulary, int rows, int adds) {
  ScratchDir dir;
  createSchema(dir.file());
  fill(dir.file(), vocabulary, kSeed, rows, 0);

  Figures f{};
  f.rows = rows;
  f.scan_median_us = scanMedian(dir.file(), 50);
  Server server(binary, dir.path());
  Rng rng(kSeed + static_cast<uint64_t>(rows));
  int64_t id = 1;
  auto arguments = [&](const char* run, int i) {
    return R"({"title":"bench","text":")" + vocabulary.sentence(rng, 20) + " " + run +
           std::to_string(i) + R"(","tags":["bench"]})";
  };
  for (int i = 0; i < 20; ++i) server.call(id++, "knowledge_add_text", arguments("warm", i));

  std::vector<double> samples;
  for (int i = 0; i < adds; ++i) {
    const std::string args = arguments("seq", i);
    const auto start = Clock::now();
    const std::string line = server.call(id++, "knowledge_add_text", args);
    samples.push_back(micros(Clock::now() - start));
    if (line.find(R"("already_exists":false)") == std::string::npos) die("not stored: " + line);
  }
  f.median_us = percentile(samples, 0.5);
  f.p99_us = percentile(samples, 0.99);
  f.adds_per_s = throughput(server, "knowledge_add_text", 2 * adds, kInFlight, id,
                            [&](int i) { return arguments("par", i); });
  return f;
}

}  // namespace
}  // namespace larkhold::bench

int main(int argc, char** argv) {
  using namespace larkhold::bench;
  const int adds = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::string binary = argc > 2 ? argv[2] : LARKHOLD_BINARY;
  const Vocabulary vocabulary;

  std::printf(
      "knowledge_add_text over stdio, %d sequential adds and %d with %d in flight per size\n", adds,
      2 * adds, kInFlight);
  std::printf("%8s %12s %12s %14s %18s\n", "rows", "median us", "p99 us", "adds/s (x8)",
              "dup scan median us");
  std::vector<Figures> all;
  for (int rows : {1000, 10000, 100000}) {
    const Figures f = measure(binary, vocabulary, rows, adds);
    all.push_back(f);
    std::printf("%8d %12.0f %12.0f %14.0f %18.0f\n", f.rows, f.median_us, f.p99_us, f.adds_per_s,
                f.scan_median_us);
    std::fflush(stdout);
  }
  const Figures& small = all.front();
  const Figures& large = all.back();
  const double per_1k_rows =
      (large.median_us - small.median_us) / ((large.rows - small.rows) / 1000.0);
  const double scan_per_1k_rows =
      (large.scan_median_us - small.scan_median_us) / ((large.rows - small.rows) / 1000.0);
  std::printf(
      "growth of the median add: %.1f us per 1k stored rows (the duplicate scan alone: %.1f)\n",
      per_1k_rows, scan_per_1k_rows);
  return 0;
}
