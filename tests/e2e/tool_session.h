// A client of the real binary over stdio for tool-call tests: one server on one database
// file, with calls answered one at a time or sent together and collected. Every wait is
// bounded by ChildProcess's timeouts.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace larkhold::testing {

// The JSON string literal of `text` as the server writes it: quotes, backslashes and control
// characters escaped, everything else as it is.
inline std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The exact result object of a successful call whose structured content is `structured`
// (compact JSON): the same text once as an object and once as the text content item.
inline std::string okResult(std::string_view structured) {
  return R"({"content":[{"type":"text","text":)" + jsonString(structured) +
         R"(}],"structuredContent":)" + std::string(structured) + "}";
}

// The exact result object of a call whose operation failed with `message`.
inline std::string errorResult(std::string_view message) {
  return R"({"content":[{"type":"text","text":)" + jsonString(message) + R"(}],"isError":true})";
}

inline std::string toolCall(int64_t id, std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(arguments) + "}}\n";
}

// The structured content of a successful JSON-RPC reply; fails the test for anything else.
inline nlohmann::json successOf(const nlohmann::json& reply) {
  const auto& result = reply.value("result", nlohmann::json::object());
  if (!result.contains("structuredContent") || result.value("isError", false)) {
    ADD_FAILURE() << "not a success: " << reply.dump();
    return nlohmann::json::object();
  }
  return result["structuredContent"];
}

class ToolSession {
 public:
  // Starts the server on `db_dir`/knowledge.db and completes the handshake.
  explicit ToolSession(const std::string& db_dir) {
    ChildOptions options;
    options.args = {"-db-path", db_dir};
    options.env = {{"LARKHOLD_DB", std::nullopt}};
    child_ = std::make_unique<ChildProcess>(binaryPath(), options);
    child_->write(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n");
    const std::optional<std::string> reply = child_->readLine();
    EXPECT_TRUE(reply && reply->starts_with(R"({"jsonrpc":"2.0","id":0,"result":)"))
        << reply.value_or("(no reply)");
  }

  ChildProcess& child() { return *child_; }

  // Sends one call and waits for its answer. Returns the exact text of the JSON-RPC result
  // object, or the whole line when the answer is anything else, so that a failed comparison
  // shows it.
  std::string call(std::string_view tool, std::string_view arguments) {
    const int64_t id = next_id_++;
    child_->write(toolCall(id, tool, arguments));
    const std::optional<std::string> line = child_->readLine();
    if (!line) return "(no reply)";
    const std::string prefix = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)";
    if (!line->starts_with(prefix) || !line->ends_with("}")) return *line;
    return line->substr(prefix.size(), line->size() - prefix.size() - 1);
  }

  // The structured content of a successful call, parsed; null when the call did not succeed.
  nlohmann::json structured(std::string_view tool, std::string_view arguments) {
    const auto result = nlohmann::json::parse(call(tool, arguments), nullptr, false);
    if (result.is_discarded() || !result.contains("structuredContent")) {
      ADD_FAILURE() << tool << " " << arguments << " did not succeed";
      return nullptr;
    }
    return result["structuredContent"];
  }

  // Sends every call in one write without waiting, then reads one answer per call (in the
  // order they arrive), parsed. A missing answer fails the test.
  std::vector<nlohmann::json> pipeline(std::string_view tool,
                                       const std::vector<std::string>& arguments) {
    sendAll(tool, arguments);
    return collect(arguments.size());
  }

  // Sends every call in one write and returns at once.
  void sendAll(std::string_view tool, const std::vector<std::string>& arguments) {
    std::string batch;
    for (const std::string& args : arguments) batch += toolCall(next_id_++, tool, args);
    child_->write(batch);
  }

  std::vector<nlohmann::json> collect(size_t count) {
    std::vector<nlohmann::json> replies;
    for (size_t i = 0; i < count; ++i) {
      const std::optional<std::string> line = child_->readLine();
      if (!line) {
        ADD_FAILURE() << "answer " << i << " of " << count << " missing";
        break;
      }
      replies.push_back(nlohmann::json::parse(*line));
    }
    return replies;
  }

  int64_t nextId() { return next_id_++; }

  // Closes standard input and returns the exit status.
  int close() {
    child_->closeStdin();
    child_->readStdoutToEnd();
    return child_->wait();
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  int64_t next_id_ = 1;
};

// The file's answer to `sql` (first column of each row, joined by '|'), read through SQLite
// itself, or "error: message".
inline std::string querySqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    out = std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!out.empty()) out += '|';
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out += text ? reinterpret_cast<const char*>(text) : "NULL";
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) out = std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// FTS5's own check of both indexes against their tables; "ok" when both pass.
inline std::string ftsIntegrity(const std::string& path) {
  for (const char* index : {"knowledge_text_fts", "knowledge_fact_fts"}) {
    const std::string check = querySqlite(
        path, std::string("INSERT INTO ") + index + "(" + index + ") VALUES('integrity-check')");
    if (!check.empty()) return std::string(index) + ": " + check;
  }
  return "ok";
}

}  // namespace larkhold::testing
