#include "level_pool.h"

#include <algorithm>
#include <new>

namespace {

// Items are taken a few at a time, so that threads seldom meet on the counter.
const std::size_t itemsTaken = 16;
const std::size_t smallestShared = 256;
const std::size_t helperStackBytes = 512 * 1024;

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
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (pthread_t helper : helpers_) {
    pthread_join(helper, nullptr);
  }
}

void LevelPool::each(std::size_t count, std::function<void(unsigned, std::size_t)> const& work) {
  if (helpers_.empty() || count < smallestShared) {
    for (std::size_t item = 0; item < count; ++item) {
      work(0, item);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    work_ = &work;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<unsigned>(helpers_.size());
    ++batch_;
  }
  wake_.notify_all();
  share(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
  work_ = nullptr;
}

void LevelPool::help(unsigned thread) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
      if (stopping_) {
        return;
      }
      seen = batch_;
    }
    share(thread);
    std::lock_guard<std::mutex> const lock(mutex_);
    if (--busy_ == 0) {
      done_.notify_one();
    }
  }
}

void LevelPool::share(unsigned thread) {
  for (;;) {
    std::size_t const first = next_.fetch_add(itemsTaken, std::memory_order_relaxed);
    if (first >= count_) {
      return;
    }
    for (std::size_t item = first; item < std::min(count_, first + itemsTaken); ++item) {
      (*work_)(thread, item);
    }
  }
}
