#include "level_pool.h"

#include <algorithm>
#include <new>
#include <thread>

namespace {

const std::size_t helperStackBytes = 512 * 1024;
// About a fifth of a millisecond of spinning, longer than the gap between two batches.
const unsigned spinsBeforeSleep = 8192;

// Yields now and then, in case the thread awaited has no processor to run on.
void pauseOrYield(unsigned spins) {
  if (spins % 256 == 255) {
    std::this_thread::yield();
  } else {
    __builtin_ia32_pause();
  }
}

}  // namespace

struct HelperStart {
  LevelPool* pool;
  unsigned thread;
};

// Where the system will not start as many threads as asked (a limit on memory, say), the
// pool makes do with those it got. A helper needs little stack: the workers' code runs on the
// simulation's own stacks.
LevelPool::LevelPool(unsigned threads) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, helperStackBytes);
  for (unsigned thread = 1; thread < std::max(1u, threads); ++thread) {
    auto* start = new (std::nothrow) HelperStart{this, thread};
    pthread_t helper;
    if (start == nullptr ||
        pthread_create(&helper, &attributes, &LevelPool::helperMain, start) != 0) {
      delete start;
      break;
    }
    helpers_.push_back(helper);
  }
  pthread_attr_destroy(&attributes);
}

void* LevelPool::helperMain(void* start) {
  HelperStart const begun = *static_cast<HelperStart*>(start);
  delete static_cast<HelperStart*>(start);
  begun.pool->help(begun.thread);
  return nullptr;
}

LevelPool::~LevelPool() {
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    wake_.notify_all();
  }
  for (pthread_t helper : helpers_) {
    pthread_join(helper, nullptr);
  }
}

void LevelPool::each(std::size_t count, std::function<void(unsigned, std::size_t)> const& work) {
  if (helpers_.empty() || count < 2) {
    for (std::size_t item = 0; item < count; ++item) {
      work(0, item);
    }
    return;
  }
  work_ = &work;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  busy_.store(static_cast<unsigned>(helpers_.size()), std::memory_order_relaxed);
  // Either a helper about to sleep sees the new batch, or this sees it about to sleep.
  batch_.fetch_add(1);
  if (sleepers_.load() != 0) {
    std::lock_guard<std::mutex> const lock(mutex_);
    wake_.notify_all();
  }
  share(0);
  for (unsigned spins = 0; busy_.load(std::memory_order_acquire) != 0; ++spins) {
    pauseOrYield(spins);
  }
  work_ = nullptr;
}

// Whether a batch after `seen` has come; false when the pool is stopping.
bool LevelPool::awaitBatch(std::uint64_t seen) {
  for (unsigned spins = 0; spins < spinsBeforeSleep; ++spins) {
    if (stopping_.load(std::memory_order_relaxed)) {
      return false;
    }
    if (batch_.load(std::memory_order_acquire) != seen) {
      return true;
    }
    pauseOrYield(spins);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.fetch_add(1);
  wake_.wait(lock, [&] { return stopping_.load() || batch_.load() != seen; });
  sleepers_.fetch_sub(1);
  return !stopping_.load();
}

void LevelPool::help(unsigned thread) {
  for (std::uint64_t seen = 0; awaitBatch(seen);) {
    seen = batch_.load(std::memory_order_acquire);
    share(thread);
    busy_.fetch_sub(1, std::memory_order_release);
  }
}

void LevelPool::share(unsigned thread) {
  for (;;) {
    std::size_t const item = next_.fetch_add(1, std::memory_order_relaxed);
    if (item >= count_) {
      return;
    }
    (*work_)(thread, item);
  }
}
