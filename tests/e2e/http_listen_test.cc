// The listen address: its forms, and the fatal path when it cannot be listened on.
#include <gtest/gtest.h>

#include "e2e/http_wire.h"
#include "support/log_line.h"

namespace larkhold::testing {
namespace {

// Starts the real binary as an HTTP server on given listen addresses and checks both outcomes.
// Addresses it cannot listen on make it exit with status 1, log one line naming the error and
// write nothing to stdout; an empty host or a bracketed IPv4 host let it answer requests.
// httpOptions builds the child's arguments with a fixed token and a fresh database directory, and
// sets LARKHOLD_AUTH_TOKEN to nullopt in the child's environment.
ChildOptions httpOptions(const TempDir& dir, const std::string& address) {
  ChildOptions options;
  options.args = {"-http", address, "-auth-token", "T", "-db-path", dir.path()};
  options.env["LARKHOLD_AUTH_TOKEN"] = std::nullopt;
  return options;
}

TEST(HttpListenTest, AddressesThatCannotBeListenedOn) {
  // Hold a port so that the server finds it in use.
  const int busy_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in this zeroed address lets the kernel pick a free loopback port; getsockname then
  // reads back which one it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(busy_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket stays bound and listening until after the loop, so the server's own bind to busy
  // meets an address already in use.
  ASSERT_EQ(::listen(busy_fd, 1), 0);
  ASSERT_EQ(::getsockname(busy_fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string busy = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  struct Case {
    const char* name;
    std::string address;
    std::string message;
  };
  // Each message is the exact text the child must log; 99999 is above 65535, the largest TCP port,
  // and ::1:80 carries an IPv6 host without brackets.
  const Case kCases[] = {
      {"no port", "nope", "listen tcp: address nope: missing port in address"},
      {"port out of range", "127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"port not a number", "127.0.0.1:http2", "listen tcp: address http2: invalid port"},
      {"bare IPv6", "::1:80", "listen tcp: address ::1:80: too many colons in address"},
      {"address in use", busy, "listen tcp " + busy + ": bind: address already in use"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunResult run = runToEnd(httpOptions(dir, c.address));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(isLogLine(run.err, c.message)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  ::close(busy_fd);
}

TEST(HttpListenTest, EmptyHostAndBracketedHostsListen) {
  struct Case {
    const char* name;
    std::string host;
  };
  // The empty host gives ":port"; the probe still reaches it, since roundTrip always dials
  // 127.0.0.1.
  const Case kCases[] = {{"every interface", ""}, {"IPv4 loopback in brackets", "[127.0.0.1]"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int port = freeLoopbackPort();
    ChildProcess child(binaryPath(), httpOptions(dir, c.host + ":" + std::to_string(port)));
    std::optional<WireReply> reply;
    // Up to 500 tries 20 ms apart, about ten seconds, while the child starts listening; a refused
    // connection makes roundTrip return nullopt, so the loop tries again.
    for (int attempt = 0; attempt < 500 && !reply; ++attempt) {
      reply = roundTrip(port, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
      if (!reply) ::poll(nullptr, 0, 20);
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
  }
}

}  // namespace
}  // namespace larkhold::testing
