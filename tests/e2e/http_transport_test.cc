// The Streamable HTTP transport at the wire: refusals, event streams, sessions, resumption.
#include <gtest/gtest.h>

#include <set>

#include "e2e/http_wire.h"

namespace larkhold::testing {
namespace {

// Drives the real server's Streamable HTTP endpoint with raw requests and compares replies byte
// for byte: refusals, event-stream heads, a session id given only on the initialize stream, 202
// for notifications and responses, batches, large, chunked and 100-continue bodies, pipelined
// keep-alive requests, resumption by Last-Event-ID, the one-reader rule for the standalone GET
// stream, and DELETE. The fixture starts one server per test and opens a session in SetUp, so each
// body begins with an initialized session. post adds that session's headers and sends on a fresh
// connection; kAccept is the Accept value the refusal cases send.
constexpr std::string_view kAccept = "application/json, text/event-stream";

// Each test gets its own server with token T on a fresh database, and one session opened on it
// before the body runs.
class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running when the server never accepted a
    // connection.
    ASSERT_TRUE(server_.ready());
    session_ = server_.openSession();
    ASSERT_FALSE(session_.empty());
  }

  // Extra headers are appended after the standard ones, so a header of the same name goes out
  // twice instead of replacing the first.
  std::optional<WireReply> post(std::string_view body, WireHeaders extra = {}) {
    WireHeaders headers = mcpHeaders("T", session_);
    for (auto& h : extra) headers.push_back(std::move(h));
    return roundTrip(server_.port(), httpRequest("POST", "/mcp", headers, body));
  }

  HttpServerProcess server_;
  std::string session_;
};

// The head of an event stream, exactly; `session` only on the stream of an initialize POST.
std::string eventStreamHead(std::string_view session = "") {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
      "Cache-Control: no-cache, no-transform\r\nConnection: keep-alive\r\n";
  // The comparison is byte-exact, so the session header must come between Connection and
  // Transfer-Encoding as written here.
  if (!session.empty()) head.append("Mcp-Session-Id: ").append(session).append("\r\n");
  return head + "Transfer-Encoding: chunked\r\n\r\n";
}

// How the connection is handled is the server's business; the rest of a refusal is fixed.
std::string withoutConnectionClose(std::string head) {
  // 19 is the length of "Connection: close\r\n"; only the first occurrence is removed, and a head
  // without it comes back unchanged.
  const size_t at = head.find("Connection: close\r\n");
  if (at != std::string::npos) head.erase(at, 19);
  return head;
}

TEST_F(HttpTransportTest, Refusals) {
  const std::string s = session_;
  const std::string auth = "Bearer T";
  // all holds what the endpoint needs apart from a session; with copies it and appends the headers
  // of one case.
  const WireHeaders all = {{"Authorization", auth}, {"Accept", std::string(kAccept)}};
  auto with = [&](WireHeaders extra) {
    WireHeaders h = all;
    for (auto& e : extra) h.push_back(std::move(e));
    return h;
  };
  const std::string both = "Accept must contain both 'application/json' and 'text/event-stream'";
  const std::string versions =
      "Bad Request: Unsupported protocol version (supported versions: "
      "2025-06-18,2025-03-26,2024-11-05)";
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
    std::string message;
    bool prefix = false;  // the message ends with a parser's own words
    // Inserted as it stands before Content-Length in the expected refusal, so it must end with
    // CRLF.
    std::string extra_header = "";
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  // Most cases carry a valid ping, so the only thing wrong is the header or field the case names.
  // "no body at all" sends no Content-Length, while "empty body" sends Content-Length: 0. The
  // DELETE cases send no Accept yet get 404 or their own 400, not the Accept refusal.
  const Case kCases[] = {
      {"GET accepting only JSON",
       httpRequest("GET", "/mcp", {{"Authorization", auth}, {"Accept", "application/json"}, {"Mcp-Session-Id", s}}),
       "400 Bad Request", "Accept must contain 'text/event-stream' for GET requests"},
      {"POST accepting only JSON",
       httpRequest("POST", "/mcp", {{"Authorization", auth}, {"Accept", "application/json"}}, ping),
       "400 Bad Request", both},
      {"POST accepting with parameters",
       httpRequest("POST", "/mcp", {{"Authorization", auth}, {"Accept", "application/json;q=1, text/event-stream;q=1"}}, ping),
       "400 Bad Request", both},
      {"PUT without Accept", httpRequest("PUT", "/mcp", {{"Authorization", auth}}), "400 Bad Request", both},
      {"unknown session on POST", httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", "NOSUCHSESSION"}}), ping),
       "404 Not Found", "session not found"},
      {"unknown session on GET", httpRequest("GET", "/mcp", with({{"Mcp-Session-Id", "NOSUCHSESSION"}})),
       "404 Not Found", "session not found"},
      {"unknown session on DELETE", httpRequest("DELETE", "/mcp", {{"Authorization", auth}, {"Mcp-Session-Id", "x"}}),
       "404 Not Found", "session not found"},
      {"DELETE without a session", httpRequest("DELETE", "/mcp", {{"Authorization", auth}}), "400 Bad Request",
       "Bad Request: DELETE requires an Mcp-Session-Id header"},
      {"PUT", httpRequest("PUT", "/mcp", all), "405 Method Not Allowed",
       "Method Not Allowed: streamable MCP servers support GET, POST, and DELETE requests", false,
       "Allow: GET, POST, DELETE\r\n"},
      {"GET without a session", httpRequest("GET", "/mcp", all), "405 Method Not Allowed",
       "GET requires an active session"},
      {"unsupported protocol version",
       httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}, {"Mcp-Protocol-Version", "2099-01-01"}}), ping),
       "400 Bad Request", versions},
      {"unsupported protocol version on GET",
       httpRequest("GET", "/mcp", with({{"Mcp-Session-Id", s}, {"Mcp-Protocol-Version", "1"}})),
       "400 Bad Request", versions},
      {"POST with Last-Event-ID", httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}, {"Last-Event-ID", "_0"}}), ping),
       "400 Bad Request", "can't send Last-Event-ID for POST request"},
      {"empty body", httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}), ""), "400 Bad Request",
       "POST requires a non-empty body"},
      {"no body at all", httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}})), "400 Bad Request",
       "POST requires a non-empty body"},
      {"not JSON", httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}), "{"), "400 Bad Request",
       "malformed payload: ", true},
      {"empty batch", httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}), "[]"), "400 Bad Request",
       "malformed payload: empty batch"},
      {"wrong version tag",
       httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}), R"({"jsonrpc":"1.0","id":1,"method":"ping"})"),
       "400 Bad Request", R"(malformed payload: invalid message version tag "1.0"; expected "2.0")"},
      {"batch from 2025-06-18",
       httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}, {"Mcp-Protocol-Version", "2025-06-18"}}), "[" + ping + "]"),
       "400 Bad Request",
       "JSON-RPC batching is not supported in 2025-06-18 and later (request version: 2025-06-18)"},
      {"unknown method",
       httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}), R"({"jsonrpc":"2.0","id":1,"method":"foo/bar"})"),
       "400 Bad Request", R"(JSON RPC not handled: "foo/bar" unsupported)"},
      {"notification with an id",
       httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}),
                   R"({"jsonrpc":"2.0","id":1,"method":"notifications/initialized"})"),
       "400 Bad Request", R"(invalid request: unexpected id for "notifications/initialized")"},
      {"request without an id",
       httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}), R"({"jsonrpc":"2.0","method":"tools/list"})"),
       "400 Bad Request", R"(invalid request: missing id for "tools/list")"},
      {"second message of a batch fails the check",
       httpRequest("POST", "/mcp", with({{"Mcp-Session-Id", s}}),
                   "[" + ping + R"(,{"jsonrpc":"2.0","id":2,"method":"tools/call"}])"),
       "400 Bad Request", R"(invalid request: missing required "params")"},
      {"malformed Last-Event-ID", httpRequest("GET", "/mcp", with({{"Mcp-Session-Id", s}, {"Last-Event-ID", "a\"b"}})),
       "400 Bad Request", R"(malformed Last-Event-ID "a\"b")"},
      {"Last-Event-ID without a number", httpRequest("GET", "/mcp", with({{"Mcp-Session-Id", s}, {"Last-Event-ID", "_"}})),
       "400 Bad Request", R"(malformed Last-Event-ID "_")"},
      {"negative Last-Event-ID", httpRequest("GET", "/mcp", with({{"Mcp-Session-Id", s}, {"Last-Event-ID", "_-1"}})),
       "400 Bad Request", R"(malformed Last-Event-ID "_-1")"},
      {"unknown stream", httpRequest("GET", "/mcp", with({{"Mcp-Session-Id", s}, {"Last-Event-ID", "NOSTREAM_0"}})),
       "400 Bad Request", "unknown stream"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case has its own connection, so a connection the server closes after a refusal cannot
    // affect the next case.
    auto reply = roundTrip(server_.port(), c.request);
    ASSERT_TRUE(reply.has_value());
    // Joining head and body lets one comparison cover the status line, every header,
    // Content-Length and the message.
    const std::string got = withoutConnectionClose(reply->head) + reply->body;
    if (c.prefix) {
      // Everything up to the message's own words is fixed; the length varies with them.
      EXPECT_EQ(reply->status, std::stoi(c.status_line));
      EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
      // rfind from position 0 can match only at the start, so a result of 0 means the body begins
      // with the message.
      EXPECT_EQ(reply->body.rfind(c.message, 0), 0u) << reply->body;
      EXPECT_EQ(reply->body.back(), '\n');
    } else {
      EXPECT_EQ(got, refusal(c.status_line, c.message, c.extra_header));
    }
  }
  // None of the refusals touched the session.
  auto alive = post(ping);
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ(alive->status, 200);
}

// Version 2024-11-05 differs from the fixture's default, so the echoed protocolVersion shows the
// server took it from this request.
TEST_F(HttpTransportTest, InitializeStreamCarriesTheSessionId) {
  auto reply = roundTrip(server_.port(), httpRequest("POST", "/mcp", mcpHeaders("T"),
                                                    initializeMessage(1, "2024-11-05")));
  ASSERT_TRUE(reply.has_value());
  const std::string session = reply->header("Mcp-Session-Id");
  // 26 characters, all from the base32 alphabet A to Z and 2 to 7.
  ASSERT_EQ(session.size(), 26u);
  EXPECT_EQ(session.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_NE(session, session_);
  EXPECT_EQ(reply->head, eventStreamHead(session));
  ASSERT_EQ(reply->events.size(), 1u);
  const std::string id = eventId(reply->events[0]);
  // 28 is a 26-character stream id plus "_0", the index of the stream's first event.
  ASSERT_EQ(id.size(), 28u);
  EXPECT_EQ(id.substr(26), "_0");
  EXPECT_NE(id.substr(0, 26), session);  // the stream has an id of its own
  // Compared as exact text, so key order and spacing of the result are fixed too.
  EXPECT_EQ(reply->events[0],
            eventFrame(id, R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"logging":{},"tools":{"listChanged":true}},)"
                           R"("protocolVersion":"2024-11-05","serverInfo":{"name":"larkhold","version":"0.1.0"}}})"));

  // Other streams never carry the session id.
  auto ping = post(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  ASSERT_TRUE(ping.has_value());
  // The default eventStreamHead has no Mcp-Session-Id line, so an exact match proves the header is
  // absent.
  EXPECT_EQ(ping->head, eventStreamHead());
  ASSERT_EQ(ping->events.size(), 1u);
  EXPECT_EQ(eventData(ping->events[0]), R"({"jsonrpc":"2.0","id":"p","result":{}})");
}

TEST_F(HttpTransportTest, NotificationsAndResponsesGet202) {
  // A notification, a JSON-RPC response, and a batch of both: none asks for a reply, so each gets
  // 202 with an empty body and no stream.
  for (const std::string& body :
       {std::string(kInitializedMessage), std::string(R"({"jsonrpc":"2.0","id":5,"result":{}})"),
        "[" + std::string(kInitializedMessage) + R"(,{"jsonrpc":"2.0","id":6,"result":{}}])"}) {
    SCOPED_TRACE(body);
    auto reply = post(body);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->head, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  }
}

TEST_F(HttpTransportTest, PostWithoutSessionOpensOneNobodyLearns) {
  // Its id reaches nobody, and the session refuses what needs an initialize.
  auto reply = roundTrip(server_.port(), httpRequest("POST", "/mcp", mcpHeaders("T"),
                                                    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  ASSERT_TRUE(reply.has_value());
  // No Mcp-Session-Id comes back, so the client has no way to reuse the session the server began.
  EXPECT_EQ(reply->head, eventStreamHead());
  ASSERT_EQ(reply->events.size(), 1u);
  // The request before initialize is answered inside the stream with a JSON-RPC error, not refused
  // at the HTTP level.
  EXPECT_EQ(eventData(reply->events[0]),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":0,"message":"method \"tools/list\" is invalid during session initialization"}})");
}

TEST_F(HttpTransportTest, ToolCallAndBatch) {
  auto stats = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"knowledge_stats"}})");
  ASSERT_TRUE(stats.has_value());
  ASSERT_EQ(stats->events.size(), 1u);
  // Only the start of structuredContent is checked, since db_path is the temporary directory.
  EXPECT_NE(eventData(stats->events[0]).find(R"("structuredContent":{"db_path":")"), std::string::npos);

  // Without a version header the session's requests may come as a batch; each reply is its
  // own event, numbered in the order sent, and the stream ends after the last.
  auto batch = post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
                    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"}])");
  ASSERT_TRUE(batch.has_value());
  // Three messages give two events: the notification gets no reply.
  ASSERT_EQ(batch->events.size(), 2u);
  // The first 26 characters of an event id are the stream id, as the initialize test shows.
  const std::string stream = eventId(batch->events[0]).substr(0, 26);
  EXPECT_EQ(eventId(batch->events[0]), stream + "_0");
  EXPECT_EQ(eventId(batch->events[1]), stream + "_1");
  std::set<std::string> ids;
  // The replies may come in either order, so they are compared as a set; 25 characters reach
  // through the id value, the comma and the quote opening the next key.
  for (const auto& e : batch->events) ids.insert(eventData(e).substr(0, 25));
  EXPECT_EQ(ids, (std::set<std::string>{R"({"jsonrpc":"2.0","id":1,")", R"({"jsonrpc":"2.0","id":2,")"}));
}

TEST_F(HttpTransportTest, BodiesOfAnySizeAndFraming) {
  // Far beyond the HTTP library's default limit of 1 MiB.
  const std::string big = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                          std::string(3 << 20, 'x') + R"("}})";
  auto reply = post(big);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->events.size(), 1u);
  EXPECT_EQ(eventData(reply->events[0]), R"({"jsonrpc":"2.0","id":1,"result":{}})");

  // The chunked request and the 100-continue request below share this connection, so it also shows
  // keep-alive after each of them.
  WireConnection conn(server_.port());
  // A chunked body.
  std::string request = httpRequest("POST", "/mcp", mcpHeaders("T", session_));
  // With no body the request ends in "\r\n\r\n"; inserting at size() - 2 puts the new header after
  // the last one, before the blank line.
  request.insert(request.size() - 2, "Transfer-Encoding: chunked\r\n");
  const std::string body = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  // The body is 40 bytes: 5 in the first chunk and 0x23 = 35 in the second, then the zero-size
  // last chunk.
  ASSERT_TRUE(conn.send(request + "5\r\n" + body.substr(0, 5) + "\r\n" +
                        "23\r\n" + body.substr(5) + "\r\n0\r\n\r\n"));
  reply = readReply(conn);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->events.size(), 1u);
  EXPECT_EQ(eventData(reply->events[0]), R"({"jsonrpc":"2.0","id":2,"result":{}})");

  // A client that asks before sending its body gets the go-ahead, then its reply.
  WireHeaders headers = mcpHeaders("T", session_);
  headers.emplace_back("Expect", "100-continue");
  const std::string ping = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
  request = httpRequest("POST", "/mcp", headers, ping);
  // Sends the head alone, whose Content-Length already counts the body, then waits for the
  // go-ahead before sending the body.
  ASSERT_TRUE(conn.send(request.substr(0, request.size() - ping.size())));
  auto interim = conn.readHead();
  ASSERT_TRUE(interim.has_value());
  // The interim reply is a bare status line with no headers.
  EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.send(ping));
  reply = readReply(conn);
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->events.size(), 1u);
  EXPECT_EQ(eventData(reply->events[0]), R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST_F(HttpTransportTest, KeepAliveCarriesRequestsOneAfterAnother) {
  WireConnection conn(server_.port());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The target is /any/path, so each answered ping shows requests are served whatever the path.
    ASSERT_TRUE(conn.send(httpRequest("POST", "/any/path", mcpHeaders("T", session_),
                                      R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})")));
    auto reply = readReply(conn);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->events.size(), 1u);
    EXPECT_EQ(eventData(reply->events[0]), R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{}})");
  }
  // Two requests sent at once are answered in order.
  const std::string a = httpRequest("POST", "/mcp", mcpHeaders("T", session_), R"({"jsonrpc":"2.0","id":"a","method":"ping"})");
  const std::string b = httpRequest("POST", "/mcp", mcpHeaders("T", session_), std::string(kInitializedMessage));
  // Both requests go out in one send; the ping's stream must be read whole before the
  // notification's 202 can be read.
  ASSERT_TRUE(conn.send(a + b));
  auto first = readReply(conn);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->events.size(), 1u);
  auto second = readReply(conn);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, 202);
}

TEST_F(HttpTransportTest, ResumptionReplaysStoredEventsAfterTheGivenOne) {
  // Two pings in one batch give two stored events on one stream, numbered _0 and _1.
  auto batch = post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])");
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->events.size(), 2u);
  const std::string stream = eventId(batch->events[0]).substr(0, 26);
  const WireHeaders get = {{"Authorization", "Bearer T"}, {"Accept", "text/event-stream"}, {"Mcp-Session-Id", session_}};
  struct Case {
    const char* name;
    std::string last_event_id;
    std::vector<std::string> frames;
  };
  // _9 is past the last event, so nothing is replayed; a second replay after _0 gives the same
  // frame again, so a replay does not use up stored events.
  const Case kCases[] = {
      {"after the first", stream + "_0", {batch->events[1]}},
      {"after the last", stream + "_1", {}},
      {"after one never sent", stream + "_9", {}},
      {"again after the first", stream + "_0", {batch->events[1]}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WireHeaders headers = get;
    headers.emplace_back("Last-Event-ID", c.last_event_id);
    auto reply = roundTrip(server_.port(), httpRequest("GET", "/mcp", headers));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->head, eventStreamHead());
    EXPECT_EQ(reply->events, c.frames);
    EXPECT_TRUE(reply->ended);  // a POST stream whose requests are all answered ends
  }
}

TEST_F(HttpTransportTest, StandaloneStreamIsReadByOneRequestAtATime) {
  // This GET opens the session's standalone stream and stays open, holding it while the later
  // requests run.
  const WireHeaders get = {{"Authorization", "Bearer T"}, {"Accept", "text/*"}, {"Mcp-Session-Id", session_}};
  auto first = std::make_unique<WireConnection>(server_.port());
  ASSERT_TRUE(first->send(httpRequest("GET", "/mcp", get)));
  // Status and headers come at once, before any event.
  auto head = first->readHead();
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, eventStreamHead());

  // Both a plain GET and one resuming from "_0" are refused with 409 while the first reader holds
  // the stream.
  for (const std::string& last : {std::string(), std::string("_0")}) {
    SCOPED_TRACE(last);
    WireHeaders headers = get;
    if (!last.empty()) headers.emplace_back("Last-Event-ID", last);
    auto second = roundTrip(server_.port(), httpRequest("GET", "/mcp", headers));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(withoutConnectionClose(second->head) + second->body,
              refusal("409 Conflict", "stream ID conflicts with ongoing stream"));
  }

  // Once the first reader has gone, the stream is free again (the server learns of it when
  // the connection closes, so allow it a bounded number of tries).
  first.reset();
  std::optional<std::string> again_head;
  // Up to 200 tries 10 ms apart on new connections; any head other than 200, such as a 409, leads
  // to another try.
  for (int attempt = 0; attempt < 200; ++attempt) {
    WireConnection conn(server_.port());
    ASSERT_TRUE(conn.send(httpRequest("GET", "/mcp", get)));
    auto h = conn.readHead();
    ASSERT_TRUE(h.has_value());
    if (h->rfind("HTTP/1.1 200", 0) == 0) {
      again_head = h;
      break;
    }
    ::poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(again_head.has_value());
  EXPECT_EQ(*again_head, eventStreamHead());
}

TEST_F(HttpTransportTest, DeleteEndsTheSessionAndItsStreams) {
  WireConnection standalone(server_.port());
  ASSERT_TRUE(standalone.send(httpRequest("GET", "/mcp", {{"Authorization", "Bearer T"}, {"Accept", "*/*"}, {"Mcp-Session-Id", session_}})));
  // Reading the head confirms the server has opened the stream before the DELETE is sent.
  ASSERT_TRUE(standalone.readHead().has_value());

  auto deleted = roundTrip(server_.port(), httpRequest("DELETE", "/mcp", {{"Authorization", "Bearer T"}, {"Mcp-Session-Id", session_}}));
  ASSERT_TRUE(deleted.has_value());
  // A 204 has no body, so readReply returns after the head.
  EXPECT_EQ(deleted->head, "HTTP/1.1 204 No Content\r\n\r\n");

  // The open stream ends with its last chunk, having carried nothing.
  EXPECT_FALSE(standalone.readEvent().has_value());
  EXPECT_TRUE(standalone.streamEnded());

  // After the DELETE every method naming the session is refused with 404; only POST carries a
  // body.
  for (const char* method : {"POST", "GET", "DELETE"}) {
    SCOPED_TRACE(method);
    auto reply = roundTrip(server_.port(), httpRequest(method, "/mcp", mcpHeaders("T", session_),
                                                      std::string(method) == "POST" ? std::optional<std::string_view>(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") : std::nullopt));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(withoutConnectionClose(reply->head) + reply->body, refusal("404 Not Found", "session not found"));
  }
}

}  // namespace
}  // namespace larkhold::testing
