// The threads that run requests. A task starts at once: an idle worker takes it, or a new
// worker is started, up to a cap; past the cap tasks wait in order. Idle workers stay for
// the next task. Threads are created only when first needed, so an idle server has none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace larkhold::mcp {

// Thread safety: post() may be called from any thread. The destructor runs every task
// already posted, then joins all workers.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads = 64) : max_threads_(max_threads) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable wake_;
  // Guarded by mu_.
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace larkhold::mcp
