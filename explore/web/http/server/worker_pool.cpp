// Threads for the work a request asks for, so that the thread that reads and writes
// connections never waits on it.
#include "explore/web/http/server/worker_pool.h"

namespace race_http {

// Runs submitted tasks on a fixed set of threads that share one queue and a stop flag, both
// guarded by mutex_. One condition variable serves the constructor's wait for every prepare() to
// finish and the threads' wait for tasks.
WorkerPool::WorkerPool(unsigned threads, std::function<void()> const& prepare) {
  unsigned prepared = 0;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this, &prepare, &prepared] {
      if (prepare) {
        prepare();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++prepared;
      }
      ready_.notify_all();
      work();
    });
  }
  // The threads hold prepare and prepared by reference, so returning before all have counted
  // themselves would leave those dangling.
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return prepared == threads; });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Tasks not yet started are dropped; one already running finishes before its join returns.
    tasks_.clear();
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so other threads can submit and take tasks meanwhile. An exception
    // leaving the task would end the process.
    task();
  }
}

}  // namespace race_http
