// A lock of one byte for the many small shards of the search's tables, each held for a few
// dozen instructions: a thread that finds it taken spins, and yields the processor now and
// then in case the holder is not running.
#ifndef RACE_EXPLORE_SPIN_LOCK_H
#define RACE_EXPLORE_SPIN_LOCK_H

#include <atomic>
#include <thread>

namespace race_search {

// One turn of a wait that spins: a pause, and every so often a yield, in case the thread
// waited for has no processor to run on.
inline void pauseOrYield(unsigned spins) {
  if (spins % 256 == 255) {
    std::this_thread::yield();
  } else {
    __builtin_ia32_pause();
  }
}

class SpinLock {
 public:
  void lock() {
    for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
      while (held_.load(std::memory_order_relaxed)) {
        pauseOrYield(spins++);
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace race_search

#endif
