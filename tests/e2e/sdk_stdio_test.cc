// The official MCP TypeScript SDK client drives the real binary over stdio.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace larkhold::testing {
namespace {

namespace fs = std::filesystem;

// stdio_client.mjs gets the SDK's parent directory, the server binary and a fresh database
// directory as arguments. Its standard output must parse as one JSON document, and each key of
// that document is compared exactly below.
TEST(SdkStdioClientTest, FullRoundTrip) {
  const fs::path sdk = fs::path(LARKHOLD_NODE_PEER) / "node_modules/@modelcontextprotocol/sdk";
  // The test skips rather than fails when node is not at this fixed path or the SDK package is not
  // installed under the peer directory.
  if (::access("/usr/bin/node", X_OK) != 0 || !fs::exists(sdk)) {
    GTEST_SKIP() << "node or the MCP SDK is missing; scripts/install_test_peers.sh installs it";
  }
  TempDir dir;
  ChildOptions options;
  options.args = {std::string(LARKHOLD_SDK_SCRIPTS) + "/stdio_client.mjs", LARKHOLD_NODE_PEER,
                  binaryPath(), dir.path()};
  ChildProcess node("/usr/bin/node", options);
  // Node's standard input is closed at once, so the script works only from its arguments. Stdout
  // is drained before stderr, and each read has its own bound.
  node.closeStdin();
  const std::string out = node.readStdoutToEnd(std::chrono::seconds(60));
  const std::string err = node.readStderrToEnd(std::chrono::seconds(5));
  // A nonzero exit fails the test here, with node's stderr attached, before `out` is parsed; on a
  // failed run `out` could be empty or cut short.
  ASSERT_EQ(node.wait(std::chrono::seconds(30)), 0) << err;
  const auto seen = nlohmann::json::parse(out);
  EXPECT_EQ(seen["server"], nlohmann::json::parse(R"({"name":"larkhold","version":"0.1.0"})"));
  EXPECT_EQ(seen["tools"], nlohmann::json::parse(
                               R"(["knowledge_add_fact","knowledge_add_text","knowledge_delete",)"
                               R"("knowledge_search","knowledge_stats","knowledge_update"])"));
  // Adding the same text a second time returns the same id 1 with already_exists true and an extra
  // message field.
  EXPECT_EQ(seen["added"], nlohmann::json::parse(R"({"already_exists":false,"id":1})"));
  EXPECT_EQ(seen["again"],
            nlohmann::json::parse(R"({"already_exists":true,"id":1,"message":"entry already exists"})"));
  // A text and a fact can both carry id 1, so ids are counted separately per kind, and `kind`
  // tells the two results apart.
  EXPECT_EQ(seen["found"], nlohmann::json::parse(
                               R"({"results":[{"content":"Paris is the capital of France","id":1,)"
                               R"("kind":"text","tags":"geo","title":"Paris"},)"
                               R"({"content":"lives in: Paris","id":1,"kind":"fact","title":"Ada"}]})"));
  EXPECT_EQ(seen["updated"], nlohmann::json::parse(R"({"updated":true})"));
  EXPECT_EQ(seen["deleted"], nlohmann::json::parse(R"({"deleted":true})"));
  // Of the text and the fact stored earlier, only the text item is left.
  EXPECT_EQ(seen["stats"], nlohmann::json::parse(R"({"facts":0,"text_items":1})"));
  // A refused tool call comes back as an ordinary result with isError true and the message as text
  // content, not as a JSON-RPC error.
  EXPECT_EQ(seen["refused"], nlohmann::json::parse(
                                 R"({"content":[{"type":"text","text":"title and text are required"}],"isError":true})"));
}

}  // namespace
}  // namespace larkhold::testing
