// A fixed set of threads that run the tasks given to them, in order of submission.
#ifndef RACE_EXPLORE_HTTP_WORKER_POOL_H
#define RACE_EXPLORE_HTTP_WORKER_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace race_http {

class WorkerPool {
 public:
  // Each thread runs `prepare` first (what a thread's first task would otherwise pay for);
  // the constructor returns once all have.
  explicit WorkerPool(unsigned threads, std::function<void()> const& prepare = {});
  // Lets the tasks that are running finish, drops those not started, and joins.
  ~WorkerPool();
  WorkerPool(WorkerPool const&) = delete;
  WorkerPool& operator=(WorkerPool const&) = delete;

  void submit(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace race_http

#endif
