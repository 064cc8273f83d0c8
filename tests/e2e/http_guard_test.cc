// The access guard at the wire: which credentials pass, and the one refusal.
#include <gtest/gtest.h>

#include "e2e/http_wire.h"

namespace larkhold::testing {
namespace {

// A token with a question mark: the path form must carry it percent-encoded.
constexpr std::string_view kToken = "T?k";

// Thirteen bytes, counting the newline, which matches the Content-Length checked below.
std::string refusedBody() { return "Unauthorized\n"; }

// `head_only` is for HEAD, where no body follows. The first 26 bytes of the head are the status
// line up to its \r. No WWW-Authenticate challenge is sent.
void expectUnauthorized(const std::optional<WireReply>& reply, bool head_only = false) {
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 401);
  EXPECT_EQ(reply->head.substr(0, 26), "HTTP/1.1 401 Unauthorized\r");
  EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(reply->headerOr("WWW-Authenticate").has_value());
  EXPECT_EQ(reply->header("Content-Length"), "13");
  if (!head_only) {
    EXPECT_EQ(reply->body, refusedBody());
  }
}

// Header name matching ignores case, but the "Bearer" scheme is case-sensitive and takes exactly
// one space; a trailing blank is allowed and the token must match exactly. Only the first
// Authorization header counts. The path form must be the whole path, percent-escapes are decoded
// before comparing, and a raw '?' starts the query. A valid path form passes even next to a wrong
// header.
TEST(HttpGuardTest, CredentialForms) {
  HttpServerProcess server{std::string(kToken)};
  ASSERT_TRUE(server.ready());
  const std::string accept = "Accept: application/json, text/event-stream\r\n";
  struct Case {
    const char* name;
    std::string target;
    std::string auth_lines;  // raw header lines
    bool passes;
  };
  const Case kCases[] = {
      {"header form", "/mcp", "Authorization: Bearer T?k\r\n", true},
      {"header name in lower case", "/mcp", "authorization: Bearer T?k\r\n", true},
      {"blank after the token", "/mcp", "Authorization: Bearer T?k \r\n", true},
      {"any path", "/anything/else?q=1", "Authorization: Bearer T?k\r\n", true},
      {"scheme in lower case", "/mcp", "Authorization: bearer T?k\r\n", false},
      {"two blanks", "/mcp", "Authorization: Bearer  T?k\r\n", false},
      {"token prefix", "/mcp", "Authorization: Bearer T\r\n", false},
      {"token and more", "/mcp", "Authorization: Bearer T?kk\r\n", false},
      {"no credentials", "/mcp", "", false},
      {"first header counts (right)", "/mcp",
       "Authorization: Bearer T?k\r\nAuthorization: Bearer nope\r\n", true},
      {"first header counts (wrong)", "/mcp",
       "Authorization: Bearer nope\r\nAuthorization: Bearer T?k\r\n", false},
      {"path form", "/token=T%3Fk", "", true},
      {"path form with a query", "/token=T%3Fk?x=1", "", true},
      {"path form, escapes decoded", "/%74oken=%54%3F%6b", "", true},
      {"path form, question mark not encoded", "/token=T?k", "", false},
      {"path form followed by more path", "/token=T%3Fk/mcp", "", false},
      {"wrong header, right path", "/token=T%3Fk", "Authorization: Bearer nope\r\n", true},
  };
  const std::string body = initializeMessage();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string request = "POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                c.auth_lines + accept + "Content-Type: application/json\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    auto reply = roundTrip(server.port(), request);
    ASSERT_TRUE(reply.has_value());
    if (c.passes) {
      EXPECT_EQ(reply->status, 200);
      // A passing request gets a 26-character session id and one event carrying the server info.
      EXPECT_EQ(reply->header("Mcp-Session-Id").size(), 26u);
      ASSERT_EQ(reply->events.size(), 1u);
      EXPECT_NE(reply->events[0].find(R"("serverInfo":{"name":"larkhold","version":"0.1.0"})"),
                std::string::npos);
    } else {
      expectUnauthorized(reply);
    }
  }
}

TEST(HttpGuardTest, EveryMethodWithAWrongTokenIsRefused) {
  HttpServerProcess server{std::string(kToken)};
  ASSERT_TRUE(server.ready());
  // Methods the transport itself would refuse with 405 or 400 never get that far.
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD", "BREW"}) {
    SCOPED_TRACE(method);
    const bool head = std::string_view(method) == "HEAD";
    // HEAD is flagged to `roundTrip` so that it does not wait for a body.
    auto reply = roundTrip(server.port(),
                          httpRequest(method, "/mcp", {{"Authorization", "Bearer wrong"}}), head);
    expectUnauthorized(reply, head);
  }
  // The whole refusal, byte for byte.
  auto reply = roundTrip(server.port(), httpRequest("GET", "/mcp", {}));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->head + reply->body,
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 13\r\n\r\nUnauthorized\n");
}

TEST(HttpGuardTest, RefusesBeforeReadingTheBody) {
  HttpServerProcess server{std::string(kToken)};
  ASSERT_TRUE(server.ready());
  WireConnection conn(server.port());
  ASSERT_TRUE(conn.connected());
  // Announce a large body and send none of it: the refusal must come anyway, and the
  // connection, whose unread body could not be told from a next request, is closed.
  ASSERT_TRUE(conn.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n"));
  auto reply = readReply(conn);
  // The reply arrives without the server reading the 100000000 announced bytes.
  expectUnauthorized(reply);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(conn.closedByPeer());
}

// "OPTIONS *" bypasses the guard and gets a bare 200 with no body and no other headers.
TEST(HttpGuardTest, OptionsStarIsAnsweredWithoutAToken) {
  HttpServerProcess server{std::string(kToken)};
  ASSERT_TRUE(server.ready());
  WireConnection conn(server.port());
  ASSERT_TRUE(conn.send("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto reply = readReply(conn);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->head + reply->body, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  // The connection stays usable, and OPTIONS on a path is no exception to the guard.
  ASSERT_TRUE(conn.send("OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  expectUnauthorized(readReply(conn));
}

}  // namespace
}  // namespace larkhold::testing
