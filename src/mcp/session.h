// One client's protocol session: the initialize handshake, dispatch of requests to the default
// methods and the tools, requests under way and their cancellation. Blind to the transport:
// every outgoing message goes through the Outbox, tagged with the request it answers.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "mcp/jsonrpc.h"
#include "mcp/server.h"
#include "mcp/worker_pool.h"

namespace larkhold::mcp {

// Thread safety: receive() is called by one thread at a time, in the order messages arrive;
// the other methods may be called from any thread. Every request with an id gets exactly one
// reply through the outbox, which is called from the receiving thread and from workers,
// concurrently.
// Lifetime: shared; each request under way holds the session.
class Session : public std::enable_shared_from_this<Session> {
 public:
  using Outbox = std::function<void(std::string message, const RequestId& answers)>;

  static std::shared_ptr<Session> create(const Server& server, WorkerPool& pool, Outbox outbox);

  // Takes one message. The initialize request and every notification are handled before this
  // returns; any other request is started on the worker pool and this returns at once.
  void receive(Message message);

  // Requests every request under way to stop. Their replies still come.
  void cancelAll();

  // Blocks until no request is under way and every reply has gone to the outbox.
  void waitIdle();

  // The version that decides whether batches are accepted: nullopt before initialize.
  std::optional<std::string> batchVersion() const;

 private:
  Session(const Server& server, WorkerPool& pool, Outbox outbox)
      : server_(server), pool_(pool), outbox_(std::move(outbox)) {}

  void handleNotification(const Message& message);
  void handleInitialize(const Message& message);
  void start(Message message);
  // Computes the reply text of one request other than initialize.
  std::string answer(const Message& message, const std::stop_token& stop);
  std::string listTools(const Message& message) const;
  std::string callTool(const Message& message, const std::stop_token& stop) const;
  void finish(const RequestId& id, const std::shared_ptr<std::stop_source>& source);

  const Server& server_;
  WorkerPool& pool_;
  const Outbox outbox_;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  // Guarded by mu_.
  bool initialized_ = false;
  std::optional<std::string> batch_version_;
  std::string log_level_;
  std::unordered_map<RequestId, std::shared_ptr<std::stop_source>, RequestIdHash> in_flight_;
  size_t running_ = 0;
};

}  // namespace larkhold::mcp
