// A small HTTP/1.1 client over real TCP to 127.0.0.1, and the real binary serving HTTP, for
// tests of the wire: requests go out as raw bytes and replies are read back exactly as they
// came. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace larkhold::testing {

inline constexpr std::chrono::milliseconds kWireTimeout{20000};

using WireHeaders = std::vector<std::pair<std::string, std::string>>;

inline bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A port nobody listens on at the moment (the kernel's pick for an ephemeral bind).
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The raw bytes of one request. Content-Length is added when there is a body.
inline std::string httpRequest(std::string_view method, std::string_view target,
                               const WireHeaders& headers,
                               std::optional<std::string_view> body = std::nullopt) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
  if (body) out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
  out += "\r\n";
  if (body) out.append(*body);
  return out;
}

struct WireReply {
  int status = 0;
  std::string head;                 // status line and headers, raw, with the blank line
  std::string body;                 // the body; for a chunked reply, the chunks joined
  std::vector<std::string> events;  // for an event stream: each frame, with its blank line
  bool ended = false;               // a chunked body was read to its last chunk

  // The first header of that name (case ignored); "" when absent.
  std::string header(std::string_view name) const { return headerOr(name).value_or(""); }
  std::optional<std::string> headerOr(std::string_view name) const {
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      const size_t start = pos + 2;
      const size_t end = head.find("\r\n", start);
      if (end == std::string::npos || end == start) break;
      const std::string_view line(head.data() + start, end - start);
      const size_t colon = line.find(':');
      if (colon != line.npos && sameIgnoringCase(line.substr(0, colon), name)) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
      pos = end;
    }
    return std::nullopt;
  }
};

class WireConnection {
 public:
  explicit WireConnection(int port) {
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
  ~WireConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  WireConnection(const WireConnection&) = delete;
  WireConnection& operator=(const WireConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // The head of the next reply, up to and including its blank line.
  std::optional<std::string> readHead() {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    return head;
  }

  std::optional<std::string> readExactly(size_t n) {
    while (buffer_.size() < n) {
      if (!fill()) return std::nullopt;
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  // The data of the next chunk of a chunked body; "" for the last chunk.
  std::optional<std::string> readChunk() {
    size_t line_end;
    while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    const size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
    buffer_.erase(0, line_end + 2);
    auto data = readExactly(size + 2);
    if (!data || data->substr(size) != "\r\n") return std::nullopt;
    data->resize(size);
    return data;
  }

  // The next frame of an event stream (through its blank line); nullopt at the end of the
  // stream (its last chunk read: see streamEnded) or on timeout.
  std::optional<std::string> readEvent() {
    size_t end;
    while ((end = events_.find("\n\n")) == std::string::npos) {
      if (stream_ended_) return std::nullopt;
      auto chunk = readChunk();
      if (!chunk) return std::nullopt;
      if (chunk->empty()) stream_ended_ = true;
      events_ += *chunk;
    }
    std::string frame = events_.substr(0, end + 2);
    events_.erase(0, end + 2);
    return frame;
  }
  bool streamEnded() const { return stream_ended_; }
  void resetStream() {
    stream_ended_ = false;
    events_.clear();
  }

  // True when the server closes the connection (within the bounded wait).
  bool closedByPeer() {
    while (fill()) {
    }
    return eof_;
  }

 private:
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kWireTimeout.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
  std::string events_;
  bool stream_ended_ = false;
  bool eof_ = false;
};

// Reads one whole reply: a Content-Length body, or a chunked body to its last chunk (an event
// stream split into its frames). `head_only` for replies to HEAD, which carry no body.
inline std::optional<WireReply> readReply(WireConnection& conn, bool head_only = false) {
  auto head = conn.readHead();
  if (!head) return std::nullopt;
  WireReply reply;
  reply.head = *head;
  reply.status = std::stoi(head->substr(9, 3));
  if (head_only || reply.status == 204 || reply.status < 200) return reply;
  if (sameIgnoringCase(reply.header("Transfer-Encoding"), "chunked")) {
    conn.resetStream();
    while (auto frame = conn.readEvent()) {
      reply.body += *frame;
      reply.events.push_back(*frame);
    }
    reply.ended = conn.streamEnded();
    if (!reply.ended) return std::nullopt;
    return reply;
  }
  if (auto length = reply.headerOr("Content-Length")) {
    auto body = conn.readExactly(std::stoul(*length));
    if (!body) return std::nullopt;
    reply.body = *body;
  }
  return reply;
}

// One request on a fresh connection, its reply read whole.
inline std::optional<WireReply> roundTrip(int port, const std::string& request, bool head_only = false) {
  WireConnection conn(port);
  if (!conn.connected() || !conn.send(request)) return std::nullopt;
  return readReply(conn, head_only);
}

// The exact bytes of a refusal.
inline std::string refusal(std::string_view status_line, std::string_view message,
                           std::string_view extra_header = "") {
  std::string body(message);
  body += '\n';
  std::string out = "HTTP/1.1 ";
  out.append(status_line).append("\r\nContent-Type: text/plain; charset=utf-8\r\n");
  out += "X-Content-Type-Options: nosniff\r\n";
  out.append(extra_header);
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  return out + body;
}

// The frame of one event.
inline std::string eventFrame(std::string_view id, std::string_view data) {
  std::string out = "event: message\nid: ";
  out.append(id).append("\ndata: ").append(data).append("\n\n");
  return out;
}

// The data line of a frame.
inline std::string eventData(const std::string& frame) {
  const size_t start = frame.find("\ndata: ");
  if (start == std::string::npos) return "";
  return frame.substr(start + 7, frame.size() - start - 7 - 2);
}
inline std::string eventId(const std::string& frame) {
  const size_t start = frame.find("\nid: ");
  if (start == std::string::npos) return "";
  const size_t end = frame.find('\n', start + 5);
  return frame.substr(start + 5, end - start - 5);
}

inline std::string initializeMessage(int id = 1, std::string_view version = "2025-06-18") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"wire","version":"1"}}})";
}
inline constexpr std::string_view kInitializedMessage =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The headers every MCP request of the tests carries.
inline WireHeaders mcpHeaders(std::string_view token, std::string_view session = "") {
  WireHeaders headers = {{"Authorization", "Bearer " + std::string(token)},
                         {"Accept", "application/json, text/event-stream"},
                         {"Content-Type", "application/json"}};
  if (!session.empty()) headers.emplace_back("Mcp-Session-Id", std::string(session));
  return headers;
}

// The real binary serving HTTP on a free loopback port with a fresh database directory.
class HttpServerProcess {
 public:
  explicit HttpServerProcess(std::string token = "T") : token_(std::move(token)) {
    port_ = freeLoopbackPort();
    ChildOptions options;
    options.args = {"-http", "127.0.0.1:" + std::to_string(port_), "-auth-token", token_,
                    "-db-path", dir_.path()};
    options.env["LARKHOLD_AUTH_TOKEN"] = std::nullopt;
    options.env["LARKHOLD_DB"] = std::nullopt;
    child_ = std::make_unique<ChildProcess>(binaryPath(), options);
    const auto deadline = std::chrono::steady_clock::now() + kWireTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (WireConnection(port_).connected()) {
        ready_ = true;
        break;
      }
      ::poll(nullptr, 0, 20);
    }
  }

  bool ready() const { return ready_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  ChildProcess& child() { return *child_; }

  // Opens a session: initialize, then the initialized notification. "" on failure.
  std::string openSession(std::string_view version = "2025-06-18") {
    auto init = roundTrip(port_, httpRequest("POST", "/mcp", mcpHeaders(token_),
                                            initializeMessage(1, version)));
    if (!init || init->status != 200) return "";
    const std::string session = init->header("Mcp-Session-Id");
    auto done = roundTrip(port_, httpRequest("POST", "/mcp", mcpHeaders(token_, session),
                                            kInitializedMessage));
    if (!done || done->status != 202) return "";
    return session;
  }

 private:
  std::string token_;
  TempDir dir_;
  int port_ = -1;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace larkhold::testing
