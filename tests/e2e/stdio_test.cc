// The stdio transport at the wire: framing, batches, end of input, and the exact replies of
// the protocol methods (transcripts in tests/testdata/transcripts).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/log_line.h"
#include "support/temp_dir.h"

namespace larkhold::testing {
namespace {

namespace fs = std::filesystem;

// kInit is an initialize request with id 0, ending in a newline. Most sessions below start with
// it.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
    "\n";
// kInitReply holds the exact bytes the server writes for kInit. Replies are compared as raw text,
// so any change in key order, spacing or version breaks these tests.
const std::string kInitReply =
    R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{"logging":{},"tools":{"listChanged":true}},"protocolVersion":"2025-03-26","serverInfo":{"name":"larkhold","version":"0.1.0"}}})"
    "\n";

// Aims the server at the temp directory with -db-path and lists LARKHOLD_DB without a value, so
// the test runner's own setting of that variable does not reach the child.
ChildOptions serverIn(const TempDir& dir) {
  ChildOptions options;
  options.args = {"-db-path", dir.path()};
  options.env = {{"LARKHOLD_DB", std::nullopt}};
  return options;
}

// Each case is a stream that must end the session with exit status 1. `out` must match exactly; it
// is empty unless an initialize was answered first. When `message` is empty, stderr must still
// hold exactly one line.
TEST(StdioTest, MalformedStreamsEndTheSession) {
  struct Case {
    const char* name;
    std::string input;
    std::string out;      // what is written before the session ends
    std::string message;  // the log line's message; empty: only check the status
  };
  // In the batch cases, once initialize has settled on 2025-06-18 any batch is fatal. A request
  // for the unknown 1999-01-01 is also answered with 2025-06-18, so its batch is refused the same
  // way.
  const Case kCases[] = {
      {"carriage return before line feed", kInit.substr(0, kInit.size() - 1) + "\r\n", "",
       "invalid trailing data at the end of stream"},
      {"two values on one line", R"({"jsonrpc":"2.0","method":"x"} {"jsonrpc":"2.0","method":"y"})" "\n",
       "", "invalid trailing data at the end of stream"},
      {"wrong version tag", R"({"jsonrpc":"1.0","id":1,"method":"ping"})" "\n", "",
       R"(invalid message version tag "1.0"; expected "2.0")"},
      {"missing version tag", R"({"id":1,"method":"ping"})" "\n", "",
       R"(invalid message version tag ""; expected "2.0")"},
      {"empty batch", "[]\n", "", "empty batch"},
      {"duplicate id in batch",
       R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":1,"method":"ping"}])" "\n",
       "", R"(duplicate message ID "1")"},
      {"batch after 2025-06-18",
       R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"
       R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])" "\n",
       R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{"logging":{},"tools":{"listChanged":true}},"protocolVersion":"2025-06-18","serverInfo":{"name":"larkhold","version":"0.1.0"}}})" "\n",
       "JSON-RPC batching is not supported in 2025-06-18 and later (request version: 2025-06-18)"},
      {"batch after an unknown version",
       R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})" "\n"
       R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])" "\n",
       R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{"logging":{},"tools":{"listChanged":true}},"protocolVersion":"2025-06-18","serverInfo":{"name":"larkhold","version":"0.1.0"}}})" "\n",
       "JSON-RPC batching is not supported in 2025-06-18 and later (request version: 2025-06-18)"},
      {"not JSON", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":ping}\n", "", ""},
      {"end of input inside a value", R"({"jsonrpc":"2.0","id":1,)", "", "unexpected EOF"},
      {"a bare number", "17\n", "", ""},
      {"a response without id", R"({"jsonrpc":"2.0","result":{}})" "\n", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each case runs in a fresh temp directory, so no database state carries from one case to the
    // next.
    const RunResult r = runToEnd(serverIn(dir), c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    if (!c.message.empty()) EXPECT_TRUE(isLogLine(r.err, c.message)) << r.err;
    else EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Blank lines, spaces and tabs around values are skipped. The string id "a" is echoed back as a
// string. Input that ends after complete values exits 0 with empty stderr.
TEST(StdioTest, WhiteSpaceBetweenValuesAndCleanEnd) {
  TempDir dir;
  const RunResult r = runToEnd(
      serverIn(dir), "\n \t" + kInit + "\n\n  " + R"({"jsonrpc":"2.0","id":"a","method":"ping"})" "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kInitReply + R"({"jsonrpc":"2.0","id":"a","result":{}})" "\n");
}

// Writing kInit one byte at a time checks that the server reassembles a line across many reads.
// The reply is read before stdin closes, so the server must answer without waiting for end of
// input.
TEST(StdioTest, MessageSplitAcrossWrites) {
  TempDir dir;
  ChildProcess child(binaryPath(), serverIn(dir));
  for (char c : kInit) ASSERT_TRUE(child.write(std::string(1, c)));
  EXPECT_EQ(child.readLine().value_or("") + "\n", kInitReply);
  child.closeStdin();
  EXPECT_EQ(child.wait(), 0);
}

// All replies to one batch line come back as a single JSON array, in request order. The
// notification gets no entry, and the error for cursor "!" keeps its place in the array. A batch
// made only of notifications writes nothing at all, not even an empty array.
TEST(StdioTest, BatchRepliesComeTogetherInRequestOrder) {
  TempDir dir;
  const std::string batch =
      R"([{"jsonrpc":"2.0","id":"b","method":"tools/list","params":{"cursor":"!"}},)"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
      R"({"jsonrpc":"2.0","id":7,"method":"ping"},)"
      R"({"jsonrpc":"2.0","id":8,"method":"prompts/list"}])"
      "\n";
  const std::string only_notifications =
      R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])" "\n";
  const RunResult r = runToEnd(serverIn(dir), kInit + batch + only_notifications);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kInitReply +
                       R"([{"jsonrpc":"2.0","id":"b","error":{"code":-32602,"message":"invalid params"}},)"
                       R"({"jsonrpc":"2.0","id":7,"result":{}},)"
                       R"({"jsonrpc":"2.0","id":8,"result":{"prompts":[]}}])" "\n");
}

// Before initialize, a batch is not rejected as a whole: ping is answered, and tools/list gets its
// own error with code 0 inside the reply array.
TEST(StdioTest, BatchBeforeInitializeIsAccepted) {
  TempDir dir;
  const RunResult r = runToEnd(
      serverIn(dir),
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/list"}])" "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"([{"jsonrpc":"2.0","id":1,"result":{}},)"
            R"({"jsonrpc":"2.0","id":2,"error":{"code":0,"message":"method \"tools/list\" is invalid during session initialization"}}])" "\n");
}

// The read end of the server's stdout is closed after the handshake, so the reply to ping cannot
// be written. The server must then exit with status 1 and mention a broken pipe on stderr.
TEST(StdioTest, WriteFailureEndsTheSession) {
  TempDir dir;
  ChildProcess child(binaryPath(), serverIn(dir));
  ASSERT_TRUE(child.write(kInit));
  ASSERT_TRUE(child.readLine().has_value());
  child.closeStdout();
  ASSERT_TRUE(child.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"));
  EXPECT_EQ(child.wait(), 1);
  const std::string err = child.readStderrToEnd();
  EXPECT_NE(err.find("broken pipe"), std::string::npos) << err;
}

TEST(StdioTest, ToolsListMatchesGoldenFixture) {
  // The fixture is read in binary mode and its trailing newlines are stripped, because its text is
  // spliced into the middle of the expected reply line.
  std::ifstream file(LARKHOLD_TESTDATA "/tools_list.json", std::ios::binary);
  ASSERT_TRUE(file);
  std::string tools((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!tools.empty() && tools.back() == '\n') tools.pop_back();
  TempDir dir;
  const RunResult r = runToEnd(serverIn(dir), kInit + R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})" "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The fixture is compared as raw text, so it must be compact JSON in the server's own key order.
  EXPECT_EQ(r.out, kInitReply + R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + tools + "}}\n");
}

// A transcript: lines the client sends, then the exact lines the server answers with (in any
// order, since requests after initialize run concurrently), then the exit status.
struct Transcript {
  std::string name;
  // The lines the client sends, in order; each gets a newline appended before it is sent.
  std::vector<std::string> client;
  // The expected server lines, which may contain the {{DB_PATH}} placeholder.
  std::vector<std::string> server;
  // Set from a "-- exit N" line; stays 0 when the transcript has none.
  int exit_status = 0;
};

// Section headers choose which vector takes the lines that follow, and lines before the first
// header are dropped. "-- exit N" is parsed from the eighth character on, and std::stoi throws if
// no number follows. Lines starting with # and blank lines are skipped anywhere in the file.
Transcript readTranscript(const fs::path& file) {
  Transcript t;
  t.name = file.stem().string();
  std::ifstream in(file);
  std::string line;
  std::vector<std::string>* section = nullptr;
  while (std::getline(in, line)) {
    if (line == "-- client --") section = &t.client;
    else if (line == "-- server --") section = &t.server;
    else if (line.starts_with("-- exit ")) t.exit_status = std::stoi(line.substr(8));
    else if (line.starts_with("#") || line.empty()) continue;
    else if (section != nullptr) section->push_back(line);
  }
  return t;
}

// std::getline drops each newline and yields no empty entry after a final newline, so "a\nb\n"
// gives {"a","b"}.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not scanned again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class TranscriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TranscriptTest, RepliesMatchExactly) {
  const Transcript t = readTranscript(fs::path(LARKHOLD_TESTDATA) / "transcripts" / (GetParam() + ".txt"));
  ASSERT_FALSE(t.client.empty());
  TempDir dir;
  // The path put in place of {{DB_PATH}} is the canonical temp directory plus knowledge.db. It
  // must match the server's text byte for byte.
  const std::string db_path = fs::weakly_canonical(dir.path()).string() + "/knowledge.db";
  std::string input;
  for (const std::string& line : t.client) input += line + "\n";
  const RunResult r = runToEnd(serverIn(dir), input);
  EXPECT_EQ(r.status, t.exit_status) << r.err;
  std::vector<std::string> want;
  for (const std::string& line : t.server) want.push_back(replaceAll(line, "{{DB_PATH}}", db_path));
  std::vector<std::string> got = splitLines(r.out);
  // Both sides are sorted because replies after initialize may arrive in any order. Order is
  // ignored this way, but duplicate lines still count.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

// The test list is built when tests are registered, from the .txt files in the directory, and
// sorted so the order is stable. A missing directory makes directory_iterator throw.
std::vector<std::string> transcriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(LARKHOLD_TESTDATA) / "transcripts")) {
    if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Any character that is not alphanumeric is dropped and capitalizes the next one, because gtest
// accepts only alphanumeric names. For example, "batch-2" becomes "Batch2": 'b' is uppercased, '-'
// is dropped, and '2' is kept.
INSTANTIATE_TEST_SUITE_P(Stdio, TranscriptTest, ::testing::ValuesIn(transcriptNames()),
                         [](const auto& info) {
                           // handshake_order -> HandshakeOrder
                           std::string name;
                           bool upper = true;
                           for (char c : info.param) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(c)) : c;
                             upper = false;
                           }
                           return name;
                         });

}  // namespace
}  // namespace larkhold::testing
