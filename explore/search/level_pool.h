// Threads that share out one batch of work at a time: `each(count, work)` calls work(thread,
// item) for every item below count, spread over the pool's threads and the caller's own
// (thread 0), and returns when all are done. A thread keeps its number for the pool's life,
// so that what a thread owns (its simulation) is only ever used by it. Small batches are
// done by the caller alone: waking the others would cost more than it saves.
#ifndef RACE_EXPLORE_LEVEL_POOL_H
#define RACE_EXPLORE_LEVEL_POOL_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class LevelPool {
 public:
  explicit LevelPool(unsigned threads);
  ~LevelPool();
  LevelPool(LevelPool const&) = delete;
  LevelPool& operator=(LevelPool const&) = delete;

  unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }
  void each(std::size_t count, std::function<void(unsigned, std::size_t)> const& work);

 private:
  void help(unsigned thread);
  static void* helperMain(void* start);
  void share(unsigned thread);

  std::vector<pthread_t> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t batch_ = 0;  // the number of the batch being done
  bool stopping_ = false;
  unsigned busy_ = 0;  // helpers still in the batch
  std::function<void(unsigned, std::size_t)> const* work_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
};

#endif
