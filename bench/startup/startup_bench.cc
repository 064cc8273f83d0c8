// Start-up benchmark: time from process spawn to the initialize reply, and the memory of an
// idle server. Run on an idle machine; it prints medians over many spawns.
//
//   startup_bench [runs] [binary]
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/server_process.h"

namespace larkhold::bench {
namespace {

long statusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Spawns the server and waits for its initialize reply; returns the milliseconds that took.
double timeToInitialized(const std::string& binary, const std::string& dir) {
  const auto start = Clock::now();
  Server server(binary, dir);  // returns once the initialize reply has arrived
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace
}  // namespace larkhold::bench

int main(int argc, char** argv) {
  using namespace larkhold::bench;
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::string binary = argc > 2 ? argv[2] : LARKHOLD_BINARY;
  const ScratchDir dir;

  // The first start creates the file and its schema; later starts find it ready, as a user's
  // assistant does every time after the first.
  const double first_ms = timeToInitialized(binary, dir.path());
  std::vector<double> warm_ms;
  for (int i = 0; i < runs; ++i) warm_ms.push_back(timeToInitialized(binary, dir.path()));

  // Idle memory: an initialized session doing nothing.
  long rss_kib, hwm_kib;
  {
    Server server(binary, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rss_kib = statusField(server.pid(), "VmRSS");
    hwm_kib = statusField(server.pid(), "VmHWM");
  }

  std::printf("binary: %s\n", binary.c_str());
  std::printf("first start (creates the file): %.2f ms\n", first_ms);
  std::printf("spawn to initialize reply, %d warm starts: median %.2f ms, p90 %.2f ms, min %.2f ms\n",
              runs, percentile(warm_ms, 0.5), percentile(warm_ms, 0.9),
              *std::min_element(warm_ms.begin(), warm_ms.end()));
  std::printf("idle server after initialize: RSS %.2f MiB, peak RSS %.2f MiB\n", rss_kib / 1024.0,
              hwm_kib / 1024.0);
  return 0;
}
