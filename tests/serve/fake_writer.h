// A ResponseWriter that records what a handler writes, for tests of handlers without a socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "serve/http_handler.h"

namespace larkhold::testing {

// Each call becomes one line of the log: "reply <status> <headers>\n<body>", "start <status>
// <headers>", "write <data>", "end". Headers are "Name: value|" each.
class FakeWriter final : public serve::ResponseWriter {
 public:
  explicit FakeWriter(std::string body = "") : body_(std::move(body)) {}

  void readBody(std::function<void(util::Result<std::string>)> done) override { done(body_); }
  void reply(int status, serve::HttpHeaders headers, std::string body) override {
    record("reply " + std::to_string(status) + " " + joined(headers) + "\n" + body, true);
  }
  void startStream(int status, serve::HttpHeaders headers) override {
    record("start " + std::to_string(status) + " " + joined(headers), false);
  }
  void write(std::string data) override { record("write " + data, false); }
  void end() override { record("end", true); }
  void onGone(std::function<void()> callback) override {
    std::scoped_lock lock(mu_);
    on_gone_ = std::move(callback);
  }

  // The client goes away.
  void goAway() {
    std::function<void()> callback;
    {
      std::scoped_lock lock(mu_);
      callback = std::move(on_gone_);
      on_gone_ = nullptr;
    }
    if (callback) callback();
  }

  // Waits (bounded) until the log has `count` lines, or the exchange is over.
  bool waitFor(size_t count, bool for_end = false) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return for_end ? over_ : log_.size() >= count;
    });
  }

  std::vector<std::string> log() const {
    std::scoped_lock lock(mu_);
    return log_;
  }

 private:
  static std::string joined(const serve::HttpHeaders& headers) {
    std::string out;
    for (const auto& [n, v] : headers) out += n + ": " + v + "|";
    return out;
  }
  void record(std::string line, bool over) {
    {
      std::scoped_lock lock(mu_);
      log_.push_back(std::move(line));
      if (over) over_ = true;
    }
    changed_.notify_all();
  }

  const std::string body_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  bool over_ = false;
  std::function<void()> on_gone_;
};

}  // namespace larkhold::testing
