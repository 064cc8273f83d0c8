// HTTP benchmark: tool calls (knowledge_stats) per second and their latency at 1, 8 and 64
// concurrent sessions, then the peak memory (VmHWM) of a fresh server holding 500 idle
// sessions with open standalone streams. Loopback only.
//
//   http_bench [calls per session] [binary]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 20000;
constexpr char kToken[] = "bench-token";

// Binding port 0 on loopback lets the kernel pick a free port, read back by getsockname; the
// socket is closed before the server binds it, and -1 is returned if either call fails.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// One keep-alive connection that sends a request and reads its whole reply.
class Conn {
 public:
  // On a failed connect fd_ is -1 and ok() is false; TCP_NODELAY sends each small request at once
  // rather than holding it back.
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Loops because send may write only part of the data; MSG_NOSIGNAL makes a closed peer a failed
  // return instead of SIGPIPE.
  bool send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads one reply: its head, and its body (Content-Length or chunked) unless head_only.
  // Returns the head and sets `body`.
  std::optional<std::string> reply(std::string* body, bool head_only = false) {
    size_t end;
    // buf_ may already hold bytes read past the previous reply on this keep-alive connection, so
    // they are searched before reading more.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    // For a stream, the body is left unread and keeps arriving on the open connection.
    if (head_only) return head;
    std::string out;
    if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
      // Each chunk is a hex size line, the data and CRLF: buffer 5\r\nhello\r\n0\r\n\r\n gives
      // size 5, waits for 1+2+5+2 = 10 bytes and appends hello, then the zero chunk takes its 5
      // bytes and ends the loop.
      while (true) {
        size_t line;
        while ((line = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return std::nullopt;
        }
        const size_t size = std::stoul(buf_.substr(0, line), nullptr, 16);
        while (buf_.size() < line + 2 + size + 2) {
          if (!fill()) return std::nullopt;
        }
        out += buf_.substr(line + 2, size);
        buf_.erase(0, line + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (const size_t cl = head.find("Content-Length: "); cl != std::string::npos) {
      // stoul reads the digits after the header name and stops at the CR; headers match only in
      // this exact case, and with neither one the body is empty.
      const size_t size = std::stoul(head.substr(cl + 16));
      while (buf_.size() < size) {
        if (!fill()) return std::nullopt;
      }
      out = buf_.substr(0, size);
      buf_.erase(0, size);
    }
    if (body) *body = std::move(out);
    return head;
  }

 private:
  // Appends what a single recv returns; false on a poll timeout after kWaitMs, on an error, or
  // when the peer has closed.
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_;
};

// The session header is left out when `session` is empty, as for initialize.
std::string post(const std::string& body, const std::string& session) {
  std::string out = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ";
  out += kToken;
  out += "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
  if (!session.empty()) out += "Mcp-Session-Id: " + session + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// initialize and initialized on `conn`; the session id, or "".
std::string openSession(Conn& conn) {
  std::string body;
  if (!conn.send(post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})", ""))) return "";
  auto head = conn.reply(&body);
  if (!head) return "";
  const size_t at = head->find("Mcp-Session-Id: ");
  if (at == std::string::npos) return "";
  // The 26 characters after the header name are taken as the session id, which the initialized
  // notification then carries.
  const std::string session = head->substr(at + 16, 26);
  // The notification's reply is read too, so the next request on this connection starts with an
  // empty buffer.
  if (!conn.send(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session)) ||
      !conn.reply(&body)) {
    return "";
  }
  return session;
}

class Server {
 public:
  explicit Server(const std::string& binary) {
    // The pid plus a per-process counter keeps each server's directory apart from the others; the
    // directory is passed as -db-path.
    dir_ = std::filesystem::temp_directory_path() / ("http_bench." + std::to_string(::getpid()) + "." + std::to_string(count_++));
    std::filesystem::create_directories(dir_);
    port_ = freePort();
    const std::string address = "127.0.0.1:" + std::to_string(port_);
    const std::string db = dir_.string();
    std::vector<std::string> args = {binary, "-http", address, "-auth-token", kToken, "-db-path", db};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn takes `binary` as a path, with no PATH search; on failure pid_ is -1 and the
    // wait below is skipped.
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Up to 1000 connect attempts 10 ms apart, about 10 s in all; ready_ stays false if none
    // succeeds.
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      if (Conn(port_).ok()) {
        ready_ = true;
        break;
      }
      ::poll(nullptr, 0, 10);
    }
  }
  ~Server() {
    // SIGKILL and then waitpid, so the child is reaped before its directory is removed; removal
    // errors are ignored.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // A field of /proc/<pid>/status in kB, or -1.
  long statusKb(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      // rfind at position 0 is a starts-with test; stol skips the spaces after the colon and stops
      // at the unit, so "VmHWM: 1234 kB" gives 1234. An unreadable file or a missing field gives
      // -1.
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }

 private:
  static inline int count_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = -1;
  bool ready_ = false;
};

struct Outcome {
  double calls_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int errors = 0;
};

Outcome runCalls(const Server& server, int sessions, int calls) {
  // Sized before any thread starts, so it never reallocates; each thread writes only its own slot,
  // so no lock is needed.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(sessions));
  std::atomic<int> errors{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    // Each thread opens its connection and session before the clock starts, counts itself in
    // `ready`, then spins on `go`, so setup is not timed; a failed session counts one error and
    // makes no calls.
    threads.emplace_back([&, s] {
      Conn conn(server.port());
      const std::string session = conn.ok() ? openSession(conn) : "";
      if (session.empty()) ++errors;
      ++ready;
      while (!go.load()) std::this_thread::yield();
      if (session.empty()) return;
      auto& mine = latencies[static_cast<size_t>(s)];
      mine.reserve(static_cast<size_t>(calls));
      std::string body;
      for (int i = 0; i < calls; ++i) {
        const std::string request = post(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                                         R"(,"method":"tools/call","params":{"name":"knowledge_stats","arguments":{}}})", session);
        const auto start = Clock::now();
        // A reply without structuredContent counts one error and ends this session's calls, so its
        // remaining calls are neither made nor timed.
        if (!conn.send(request) || !conn.reply(&body) || body.find("\"structuredContent\"") == std::string::npos) {
          ++errors;
          return;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  while (ready.load() < sessions) std::this_thread::yield();
  // The clock starts once every thread is ready and stops after all have joined, so the rate
  // includes the slowest session.
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Outcome out;
  out.errors = errors;
  if (all.empty()) return out;
  out.calls_per_second = static_cast<double>(all.size()) / seconds;
  out.p50_ms = all[all.size() / 2];
  // The 99th-percentile index, clamped to the last element: 8 sessions of 200 calls give 1600
  // samples and index 1584; a single sample gives index 0.
  out.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-number, which leaves every session with no calls and the outcome at
  // zero; LARKHOLD_BINARY must be defined by the build.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string binary = argc > 2 ? argv[2] : LARKHOLD_BINARY;
  // With SIGPIPE ignored, writing to a closed socket fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  {
    Server server(binary);
    if (!server.ready()) {
      std::fprintf(stderr, "server did not start: %s\n", binary.c_str());
      return 1;
    }
    std::printf("knowledge_stats over HTTP, %d calls per session\n", calls);
    std::printf("%10s %12s %10s %10s %8s\n", "sessions", "calls/s", "p50 ms", "p99 ms", "errors");
    for (int sessions : {1, 8, 64}) {
      const Outcome o = runCalls(server, sessions, calls);
      std::printf("%10d %12.0f %10.3f %10.3f %8d\n", sessions, o.calls_per_second, o.p50_ms, o.p99_ms, o.errors);
    }
  }

  // A fresh server, so its peak is the idle sessions' own.
  Server server(binary);
  if (!server.ready()) return 1;
  const long start_hwm = server.statusKb("VmHWM");
  constexpr int kIdleSessions = 500;
  // Each connection is kept here, so its session and stream stay open until main returns.
  std::vector<std::unique_ptr<Conn>> streams;
  int opened = 0;
  for (int i = 0; i < kIdleSessions; ++i) {
    auto conn = std::make_unique<Conn>(server.port());
    const std::string session = conn->ok() ? openSession(*conn) : "";
    if (session.empty()) break;
    const std::string get = std::string("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") + kToken +
                            "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n";
    // Only the head of the stream's reply is read while its body stays open; any failure stops
    // opening further sessions.
    if (!conn->send(get) || !conn->reply(nullptr, /*head_only=*/true)) break;
    streams.push_back(std::move(conn));
    ++opened;
  }
  std::printf("\nidle sessions with open standalone streams: %d\n", opened);
  std::printf("server VmHWM: %ld kB at start, %ld kB with the sessions open (%.1f kB per session)\n",
              start_hwm, server.statusKb("VmHWM"),
              opened > 0 ? static_cast<double>(server.statusKb("VmHWM") - start_hwm) / opened : 0.0);
  std::printf("server threads with the sessions open: %ld\n", server.statusKb("Threads"));
  return opened == kIdleSessions ? 0 : 1;
}
