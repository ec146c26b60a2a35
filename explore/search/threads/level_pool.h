// Threads that share out one batch of work at a time: `each(count, work)` calls work(thread,
// item) for every item below count, spread over the pool's threads and the caller's own
// (thread 0), and returns when all are done. A thread keeps its number for the pool's life,
// so that what a thread owns (its simulation) is only ever used by it.
//
// The search hands out thousands of batches a second, so a helper that has done one spins a
// little for the next before it sleeps. A batch is done when its items are, not when every
// helper has looked in: on a machine busy with other work, a helper that gets no processor
// for a while holds nothing up.
#ifndef RACE_EXPLORE_LEVEL_POOL_H
#define RACE_EXPLORE_LEVEL_POOL_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace race_search {

class LevelPool {
 public:
  explicit LevelPool(unsigned threads);
  ~LevelPool();
  LevelPool(LevelPool const&) = delete;
  LevelPool& operator=(LevelPool const&) = delete;

  unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }
  void each(std::size_t count, std::function<void(unsigned, std::size_t)> const& work);

 private:
  struct Batch {
    std::function<void(unsigned, std::size_t)> const* work;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
  };

  void help(unsigned thread);
  static void* helperMain(void* start);
  bool awaitBatch(std::uint64_t seen);
  static void take(Batch& batch, unsigned thread);

  std::vector<pthread_t> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<Batch*> current_{nullptr};     // the batch being done, if any
  std::atomic<std::uint64_t> published_{0};  // batches handed out so far
  std::atomic<unsigned> inside_{0};          // helpers that may hold the current batch
  std::atomic<unsigned> sleepers_{0};        // helpers asleep on wake_, or about to be
  std::atomic<bool> stopping_{false};
};

}  // namespace race_search

#endif
