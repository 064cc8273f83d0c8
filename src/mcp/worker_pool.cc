#include "mcp/worker_pool.h"

#include <utility>

namespace larkhold::mcp {

WorkerPool::~WorkerPool() {
  {
    std::scoped_lock lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::scoped_lock lock(mu_);
    tasks_.push_back(std::move(task));
    // Idle workers already waiting cover the queue; otherwise grow so the task starts now.
    if (idle_ < tasks_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
      return;
    }
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    if (tasks_.empty()) {
      if (stopping_) return;
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task must answer its request itself; an escaped exception must not take the
      // worker, and with it every later request, down.
    }
    task = nullptr;  // release what the task holds before waiting again
    lock.lock();
  }
}

}  // namespace larkhold::mcp
