// The official MCP TypeScript SDK as a real peer over Streamable HTTP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/http_wire.h"

namespace larkhold::testing {
namespace {

// Runs the MCP TypeScript SDK client script under node against the real server and checks that it
// lists six tools and calls one. It then checks that a wrong token makes the same client report
// Unauthorized and exit 1. findOnPath walks PATH entry by entry and returns the first dir/name
// that is executable, skipping empty entries, or "" when there is none. The test is skipped when
// node or the installed SDK is absent.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

TEST(HttpSdkTest, ClientConnectsListsToolsAndCallsOne) {
  const std::string node = findOnPath("node");
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  const std::string peer = LARKHOLD_NODE_PEER;
  if (!std::filesystem::exists(peer + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP SDK is not installed: scripts/install_test_peers.sh <build dir>";
  }
  HttpServerProcess server("sdk-token");
  ASSERT_TRUE(server.ready());

  ChildOptions options;
  // The script takes the endpoint URL, the token and the peer directory holding node_modules, in
  // that order; index 2, the token, is replaced below.
  options.args = {std::string(LARKHOLD_SDK_SCRIPTS) + "/http_client.mjs",
                  "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp", "sdk-token", peer};
  ChildProcess client(node, options);
  const std::string out = client.readStdoutToEnd();
  const std::string err = client.readStderrToEnd();
  EXPECT_EQ(client.wait(), 0) << err;
  // An exact match: six tools, and a fresh database with no text items and no facts.
  EXPECT_EQ(out, "result: tools=6 text_items=0 facts=0\n") << err;

  // A wrong token makes the same client fail.
  options.args[2] = "wrong-token";
  ChildProcess refused(node, options);
  refused.readStdoutToEnd();
  EXPECT_NE(refused.readStderrToEnd().find("Unauthorized"), std::string::npos);
  EXPECT_EQ(refused.wait(), 1);
}

}  // namespace
}  // namespace larkhold::testing
