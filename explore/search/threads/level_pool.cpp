#include "explore/search/threads/level_pool.h"

#include <algorithm>
#include <new>
#include <thread>

namespace race_search {

namespace {

// One turn of a wait that spins: a pause, and every so often a yield, in case the thread
// waited for has no processor to run on.
void pauseOrYield(unsigned spins) {
  if (spins % 256 == 255) {
    std::this_thread::yield();
  } else {
    __builtin_ia32_pause();
  }
}

const std::size_t helperStackBytes = 512 * 1024;
// Some tens of microseconds of spinning, longer than the gap between two batches.
const unsigned spinsBeforeSleep = 4096;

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
  Batch batch{&work, count};
  current_.store(&batch);
  // Either a helper about to sleep sees the new batch, or this sees it about to sleep.
  published_.fetch_add(1);
  if (sleepers_.load() != 0) {
    std::lock_guard<std::mutex> const lock(mutex_);
    wake_.notify_all();
  }
  take(batch, 0);
  for (unsigned spins = 0; batch.done.load(std::memory_order_acquire) != count; ++spins) {
    pauseOrYield(spins);
  }
  // A helper that looks in from now on finds no batch; one that found this batch is done
  // with it once it leaves.
  current_.store(nullptr);
  for (unsigned spins = 0; inside_.load() != 0; ++spins) {
    pauseOrYield(spins);
  }
}

// Whether a batch after the `seen`th has come; false when the pool is stopping.
bool LevelPool::awaitBatch(std::uint64_t seen) {
  for (unsigned spins = 0; spins < spinsBeforeSleep; ++spins) {
    if (stopping_.load(std::memory_order_relaxed)) {
      return false;
    }
    if (published_.load(std::memory_order_acquire) != seen) {
      return true;
    }
    pauseOrYield(spins);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.fetch_add(1);
  wake_.wait(lock, [&] { return stopping_.load() || published_.load() != seen; });
  sleepers_.fetch_sub(1);
  return !stopping_.load();
}

void LevelPool::help(unsigned thread) {
  for (std::uint64_t seen = 0; awaitBatch(seen);) {
    seen = published_.load();
    inside_.fetch_add(1);
    Batch* const batch = current_.load();
    if (batch != nullptr) {
      take(*batch, thread);
    }
    inside_.fetch_sub(1);
  }
}

// The items a thread has done are counted once it finds none left: a count shared by every
// thread, moved at every item, would cost more than the small items themselves.
void LevelPool::take(Batch& batch, unsigned thread) {
  std::size_t done = 0;
  for (;;) {
    std::size_t const item = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (item >= batch.count) {
      break;
    }
    (*batch.work)(thread, item);
    ++done;
  }
  if (done != 0) {
    batch.done.fetch_add(done, std::memory_order_release);
  }
}

}  // namespace race_search
