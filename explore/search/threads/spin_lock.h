// A lock of one byte for the many small shards of the search's tables, each held for a few
// dozen instructions: a thread that finds it taken spins, and yields the processor now and
// then in case the holder is not running.
#ifndef RACE_EXPLORE_SPIN_LOCK_H
#define RACE_EXPLORE_SPIN_LOCK_H

#include <atomic>
#include <thread>

class SpinLock {
 public:
  void lock() {
    for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins % 1024 == 0) {
          std::this_thread::yield();
        } else {
          __builtin_ia32_pause();
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

#endif
