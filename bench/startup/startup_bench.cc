// Start-up benchmark: time from process spawn to the initialize reply, and the memory of an
// idle server. Run on an idle machine; it prints medians over many spawns.
//
//   startup_bench [runs] [binary]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

struct Server {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Server spawn(const std::string& binary, const std::string& db_dir) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string flag = "-db-path=" + db_dir;
  char* argv[] = {const_cast<char*>(binary.c_str()), flag.data(), nullptr};
  Server s;
  if (posix_spawn(&s.pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  s.in = in[1];
  s.out = out[0];
  return s;
}

// Reads up to the first line feed; false on end of stream.
bool readLine(int fd) {
  char buf[4096];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    if (std::find(buf, buf + n, '\n') != buf + n) return true;
  }
}

void finish(Server& s) {
  close(s.in);
  int status;
  waitpid(s.pid, &status, 0);
  close(s.out);
}

long statusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::string binary = argc > 2 ? argv[2] : LARKHOLD_BINARY;
  char dir_template[] = "/tmp/larkhold-startup-XXXXXX";
  const std::string dir = mkdtemp(dir_template);

  // The first start creates the file and its schema; later starts find it ready, as a user's
  // assistant does every time after the first.
  std::vector<double> first_ms, warm_ms;
  for (int i = 0; i <= runs; ++i) {
    if (i == 0) std::system(("rm -f " + dir + "/knowledge.db*").c_str());
    const auto start = Clock::now();
    Server s = spawn(binary, dir);
    if (write(s.in, kInitialize, sizeof kInitialize - 1) < 0 || !readLine(s.out)) {
      std::fprintf(stderr, "no initialize reply\n");
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (i == 0 ? first_ms : warm_ms).push_back(ms);
    finish(s);
  }

  // Idle memory: an initialized session doing nothing.
  Server s = spawn(binary, dir);
  if (write(s.in, kInitialize, sizeof kInitialize - 1) < 0 || !readLine(s.out)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rss_kib = statusField(s.pid, "VmRSS");
  const long hwm_kib = statusField(s.pid, "VmHWM");
  finish(s);
  std::system(("rm -rf " + dir).c_str());

  std::printf("binary: %s\n", binary.c_str());
  std::printf("first start (creates the file): %.2f ms\n", first_ms[0]);
  std::printf("spawn to initialize reply, %d warm starts: median %.2f ms, p90 %.2f ms, min %.2f ms\n",
              runs, median(warm_ms), percentile(warm_ms, 0.9),
              *std::min_element(warm_ms.begin(), warm_ms.end()));
  std::printf("idle server after initialize: RSS %.2f MiB, peak RSS %.2f MiB\n", rss_kib / 1024.0,
              hwm_kib / 1024.0);
  return 0;
}
