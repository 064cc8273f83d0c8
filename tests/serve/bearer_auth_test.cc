/*
 * Tests the bearer-token guard. decodedPath drops the query and any scheme and authority from a
 * request target, then percent-decodes the rest, refusing a short or non-hex escape. bearerAuth
 * passes a request on when the secret appears either as a "/token=<secret>" path or in an
 * Authorization Bearer header, and answers 401 otherwise. Recorder acts as the next handler, so
 * the test sees exactly which target and headers get through.
 */
#include "serve/bearer_auth.h"

#include <gtest/gtest.h>

#include "serve/fake_writer.h"

namespace larkhold::serve {
namespace {

// Decoding is done in a single pass: "%2541" becomes "%41" and is not decoded again into a letter.
TEST(BearerAuthTest, DecodedPath) {
  struct Case {
    const char* name;
    std::string_view target;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"plain", "/mcp", "/mcp"},
      {"query dropped", "/token=a?b=c", "/token=a"},
      {"escapes decoded", "/token=a%3Fb%2f", "/token=a?b/"},
      {"escaped percent", "/%2541", "/%41"},
      {"absolute form", "http://host:1/token=x?y", "/token=x"},
      {"bad escape", "/a%4", std::nullopt},
      {"not hex", "/a%zz", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodedPath(c.target), c.want);
  }
}

// Records the requests that reach it.
class Recorder final : public HttpHandler {
 public:
  void handle(std::shared_ptr<ResponseWriter>, HttpRequest request) override {
    seen.push_back(std::move(request));
  }
  std::vector<HttpRequest> seen;
};

// The path form is replaced by "/" with its query kept, so the secret never reaches the next
// handler's target; a wrong header beside it does not matter. The header name is matched
// regardless of letter case and its value is trimmed. Headers are passed on unchanged in every
// accepted case, and a refused request reaches no handler.
TEST(BearerAuthTest, PathFormIsRewrittenSoTheTokenGoesNoFurther) {
  auto next = std::make_shared<Recorder>();
  auto guard = bearerAuth(next, "s3cret");
  struct Case {
    const char* name;
    std::string target;
    HttpHeaders headers;
    std::optional<std::string> passed_target;  // nullopt: refused
  };
  const Case kCases[] = {
      {"path form", "/token=s3cret", {}, "/"},
      {"path form keeps the query", "/token=s3cret?a=1&b", {}, "/?a=1&b"},
      {"path form beside a wrong header", "/token=s3cret", {{"Authorization", "Bearer x"}}, "/"},
      {"header form keeps the path", "/mcp?q", {{"authorization", " Bearer s3cret\t"}}, "/mcp?q"},
      {"both forms", "/token=s3cret", {{"Authorization", "Bearer s3cret"}}, "/"},
      {"neither", "/mcp", {{"Authorization", "Basic s3cret"}}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    next->seen.clear();
    auto writer = std::make_shared<testing::FakeWriter>();
    guard->handle(writer, HttpRequest{"GET", c.target, c.headers});
    if (c.passed_target) {
      ASSERT_EQ(next->seen.size(), 1u);
      EXPECT_EQ(next->seen[0].target, *c.passed_target);
      EXPECT_EQ(next->seen[0].headers, c.headers);
      EXPECT_TRUE(writer->log().empty());
    } else {
      EXPECT_TRUE(next->seen.empty());
      EXPECT_EQ(writer->log(), (std::vector<std::string>{
                                   "reply 401 Content-Type: text/plain; charset=utf-8|"
                                   "X-Content-Type-Options: nosniff|\nUnauthorized\n"}));
    }
  }
}

}  // namespace
}  // namespace larkhold::serve
