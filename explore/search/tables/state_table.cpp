#include "state_table.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "byte_hash.h"

namespace {

// The shard comes from the hash's top bits and the first slot probed from the low half,
// scaled to the shard's number of slots, which need not be a power of two.
std::uint64_t hashOf(std::uint64_t key) { return mixWord(key ^ 0x9E3779B97F4A7C15ull); }
unsigned shardIn(std::uint64_t hash) {
  return static_cast<unsigned>(hash >> (64 - StateTable::shardBits));
}
std::size_t firstSlot(std::uint64_t hash, std::uint32_t slots) {
  return static_cast<std::size_t>((hash & 0xFFFFFFFFu) * slots >> 32);
}
std::uint64_t filterBit(std::uint64_t hash) { return std::uint64_t{1} << (hash >> 44 & 63); }
// The first entry probed among a level's ways, from bits that neither of the above uses.
std::size_t firstWayEntry(std::uint64_t hash, std::uint32_t room) {
  return static_cast<std::size_t>(hash >> 32) & (room - 1);
}

// The level's ways start on a line, so that their address leaves its low bits free for the
// log of their number. The slots do not need to: aligned, their arrays took race-demo's
// catalogue 2.5 MB more and a few per cent longer.
const std::size_t lineBytes = 64;

template <class T>
T* allocated(std::size_t count) {
  void* const more = std::malloc(count * sizeof(T));
  if (more == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<T*>(more);
}

template <class T>
T* allocatedInLines(std::size_t count) {
  std::size_t const bytes = (count * sizeof(T) + lineBytes - 1) / lineBytes * lineBytes;
  void* const more = std::aligned_alloc(lineBytes, bytes);
  if (more == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<T*>(more);
}

}  // namespace

StateTable::MoreWays StateTable::moreWaysOf(std::uintptr_t word) {
  std::uintptr_t const logRoom = word & (lineBytes - 1);
  return MoreWays{reinterpret_cast<LevelWay*>(word - logRoom),
                  logRoom == 0 ? 0 : std::uint32_t{1} << logRoom};
}

StateTable::StateTable()
    : shards_(new Shard[shardCount]), retired_(new Retired[2 * retiredLists]) {}

StateTable::~StateTable() {
  for (std::size_t list = 0; list < 2 * retiredLists; ++list) {
    freeAll(retired_[list]);
  }
  for (std::size_t index = 0; index < shardCount; ++index) {
    std::free(shards_[index].slots.load(std::memory_order_relaxed));
    std::free(moreWaysOf(shards_[index].moreWays.load(std::memory_order_relaxed)).entries);
  }
}

// What the level before last retired, if its level did not free it, is freed before its
// lists take the new level's.
void StateTable::beginLevel() {
  ++level_;
  for (std::size_t list = 0; list < retiredLists; ++list) {
    freeAll(retiredIn(level_, list));
  }
}

StateTable::Retired& StateTable::retiredIn(std::uint32_t level, std::size_t list) const {
  return retired_[(level % 2) * retiredLists + list];
}

void StateTable::freeAll(Retired& list) {
  for (void* memory : list.memory) {
    std::free(memory);
  }
  list.memory.clear();
}

bool StateTable::hasRetired(std::size_t list) const {
  return !retiredIn(level_ - 1, list).memory.empty();
}

void StateTable::freeRetired(std::size_t list) { freeAll(retiredIn(level_ - 1, list)); }

void StateTable::retire(Shard const& shard, void* memory) {
  if (memory != nullptr) {
    Retired& list =
        retiredIn(level_, static_cast<std::size_t>(&shard - shards_.get()) % retiredLists);
    std::lock_guard<SpinLock> const lock(list.lock);
    list.memory.push_back(memory);
  }
}

void StateTable::prefetchShard(std::uint64_t key) const {
  __builtin_prefetch(&shards_[shardIn(hashOf(key))], 1);
}

void StateTable::prefetchSlot(std::uint64_t key) const {
  std::uint64_t const hash = hashOf(key);
  Shard const& shard = shards_[shardIn(hash)];
  Slot const* const slots = shard.slots.load(std::memory_order_relaxed);
  if (slots != nullptr) {
    __builtin_prefetch(slots + firstSlot(hash, shard.slotCount.load(std::memory_order_relaxed)), 1);
  }
  // And the entry among the level's ways that reach() would probe for the state, or fill if
  // the state is new: asked for only where the filter's bit was set, new states waited for it
  // under the shard's lock, a tenth of the search with three workers on one thread.
  if (shard.level.load(std::memory_order_relaxed) == level_ &&
      shard.levelCount.load(std::memory_order_relaxed) > 1) {
    MoreWays const more = moreWaysOf(shard.moreWays.load(std::memory_order_relaxed));
    if (more.room != 0) {
      __builtin_prefetch(more.entries + firstWayEntry(hash, more.room), 1);
    }
  }
}

// Without the lock: whether the state is in the table and was first reached in an earlier
// level. False also where that cannot be told yet, as while its shard grows.
bool StateTable::metInEarlierLevel(Shard const& shard, std::uint64_t hash,
                                   std::uint64_t key) const {
  if (slotIn(shard, hash, key) == nullptr) {
    return false;
  }
  // Had the state been added in this level, the shard's level and the state's way would
  // have been written before its key.
  return shard.level.load(std::memory_order_acquire) != level_ ||
         levelWay(shard, hash, key) == nullptr;
}

// The slot of the state with `key`, or null. The number of slots is read before the slots,
// which were written before it.
StateTable::Slot const* StateTable::slotIn(Shard const& shard, std::uint64_t hash,
                                           std::uint64_t key) {
  std::uint32_t const size = shard.slotCount.load(std::memory_order_acquire);
  Slot const* const slots = shard.slots.load(std::memory_order_acquire);
  if (size == 0) {
    return nullptr;
  }
  for (std::size_t i = firstSlot(hash, size);; i = i + 1 == size ? 0 : i + 1) {
    std::uint64_t const met = slots[i].key.load(std::memory_order_acquire);
    if (met == key) {
      return &slots[i];
    }
    if (met == none) {
      return nullptr;
    }
  }
}

StateTable::Reached StateTable::reach(std::uint64_t key, Way const& way) {
  std::uint64_t const hash = hashOf(key);
  Shard& shard = shards_[shardIn(hash)];
  if (metInEarlierLevel(shard, hash, key)) {
    return Reached{false, false};
  }
  std::lock_guard<SpinLock> const lock(shard.lock);
  if (shard.level.load(std::memory_order_relaxed) != level_) {
    forgetWays(shard);
    shard.level.store(level_, std::memory_order_release);
  }
  // Filled up to three quarters, so that a probe is short.
  std::uint32_t const slotCount = shard.slotCount.load(std::memory_order_relaxed);
  if (4 * (std::size_t{shard.count} + 1) > 3 * std::size_t{slotCount}) {
    grow(shard);
  }
  Slot* const slots = shard.slots.load(std::memory_order_relaxed);
  std::uint32_t const size = shard.slotCount.load(std::memory_order_relaxed);
  for (std::size_t i = firstSlot(hash, size);; i = i + 1 == size ? 0 : i + 1) {
    Slot& slot = slots[i];
    std::uint64_t const met = slot.key.load(std::memory_order_relaxed);
    if (met == none) {
      keepWay(shard, hash, key, way.digest);
      slot.parent = way.parent;
      slot.key.store(key, std::memory_order_release);
      ++shard.count;
      return Reached{true, true};
    }
    if (met != key) {
      continue;
    }
    LevelWay* const known = levelWay(shard, hash, key);
    if (known == nullptr || way.digest >= known->digest) {
      return Reached{false, false};
    }
    known->digest = way.digest;
    slot.parent = way.parent;
    return Reached{true, false};
  }
}

// The way of a state of the shard's last level, or null for a state of an earlier one. The
// ways' count is read before the ways, which were written before it; an entry's key is
// written after its digest.
template <class ShardOrConst>
auto StateTable::levelWay(ShardOrConst& shard, std::uint64_t hash, std::uint64_t key)
    -> decltype(&shard.firstWay) {
  std::uint32_t const ways = shard.levelCount.load(std::memory_order_acquire);
  if (ways == 0) {
    return nullptr;
  }
  if (shard.firstWay.key.load(std::memory_order_relaxed) == key) {
    return &shard.firstWay;
  }
  if (ways == 1 || (shard.waysFilter.load(std::memory_order_relaxed) & filterBit(hash)) == 0) {
    return nullptr;
  }
  MoreWays const more = moreWaysOf(shard.moreWays.load(std::memory_order_acquire));
  for (std::size_t i = firstWayEntry(hash, more.room);; i = (i + 1) & (more.room - 1)) {
    std::uint64_t const met = more.entries[i].key.load(std::memory_order_acquire);
    if (met == key) {
      return &more.entries[i];
    }
    if (met == none) {
      return nullptr;
    }
  }
}

void StateTable::keepWay(Shard& shard, std::uint64_t hash, std::uint64_t key,
                         std::uint64_t digest) {
  std::uint32_t const ways = shard.levelCount.load(std::memory_order_relaxed);
  if (ways == 0) {
    shard.firstWay.digest = digest;
    shard.firstWay.key.store(key, std::memory_order_relaxed);
  } else {
    shard.waysFilter.store(shard.waysFilter.load(std::memory_order_relaxed) | filterBit(hash),
                           std::memory_order_relaxed);
    if (ways == 1) {
      clearMoreWays(shard);
    }
    MoreWays more = moreWaysOf(shard.moreWays.load(std::memory_order_relaxed));
    if (2 * ways > more.room) {
      more = growWays(shard, more);
    }
    placeWay(more, hash, key, digest);
  }
  shard.levelCount.store(ways + 1, std::memory_order_release);
}

// A way put in the first free entry from its own: its key last, for readers without the lock.
void StateTable::placeWay(MoreWays const& more, std::uint64_t hash, std::uint64_t key,
                          std::uint64_t digest) {
  std::size_t i = firstWayEntry(hash, more.room);
  while (more.entries[i].key.load(std::memory_order_relaxed) != none) {
    i = (i + 1) & (more.room - 1);
  }
  more.entries[i].digest = digest;
  more.entries[i].key.store(key, std::memory_order_release);
}

// Twice the entries, filled from the old ones, which are kept for readers until a later level.
StateTable::MoreWays StateTable::growWays(Shard& shard, MoreWays const& old) {
  unsigned const logRoom = old.room == 0 ? 2 : static_cast<unsigned>(__builtin_ctz(old.room)) + 1;
  MoreWays const more{allocatedInLines<LevelWay>(std::size_t{1} << logRoom),
                      std::uint32_t{1} << logRoom};
  for (std::size_t i = 0; i < more.room; ++i) {
    new (&more.entries[i]) LevelWay();
  }
  for (std::uint32_t j = 0; j < old.room; ++j) {
    std::uint64_t const key = old.entries[j].key.load(std::memory_order_relaxed);
    if (key != none) {
      placeWay(more, hashOf(key), key, old.entries[j].digest);
    }
  }
  shard.moreWays.store(reinterpret_cast<std::uintptr_t>(more.entries) | logRoom,
                       std::memory_order_release);
  retire(shard, old.entries);
  return more;
}

// The ways of the shard's last level forgotten, as its first state of a new level comes: its
// count and filter. The entries after the first are cleared only when this level needs
// them, as few do where the levels are small.
void StateTable::forgetWays(Shard& shard) {
  shard.waysFilter.store(0, std::memory_order_relaxed);
  shard.levelCount.store(0, std::memory_order_relaxed);
}

// What an earlier level left among the entries after the first. A reader that meets one of
// them still takes its state for one of this level's, and asks again under the lock.
void StateTable::clearMoreWays(Shard& shard) {
  MoreWays const more = moreWaysOf(shard.moreWays.load(std::memory_order_relaxed));
  for (std::uint32_t i = 0; i < more.room; ++i) {
    more.entries[i].key.store(none, std::memory_order_relaxed);
  }
}

// Half as many slots again, filled from the old ones: doubling would leave, at hundreds of
// millions of states, a quarter of the slots unused on average.
void StateTable::grow(Shard& shard) {
  Slot* const old = shard.slots.load(std::memory_order_relaxed);
  std::uint32_t const oldCount = shard.slotCount.load(std::memory_order_relaxed);
  std::uint32_t const count = oldCount == 0 ? 16 : oldCount + oldCount / 2;
  Slot* const slots = allocated<Slot>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    new (&slots[i].key) std::atomic<std::uint64_t>(none);
  }
  for (std::uint32_t j = 0; j < oldCount; ++j) {
    std::uint64_t const key = old[j].key.load(std::memory_order_relaxed);
    if (key != none) {
      std::size_t i = firstSlot(hashOf(key), count);
      while (slots[i].key.load(std::memory_order_relaxed) != none) {
        i = i + 1 == count ? 0 : i + 1;
      }
      slots[i].parent = old[j].parent;
      slots[i].key.store(key, std::memory_order_relaxed);
    }
  }
  // The slots before their number: a reader that sees the new number sees the new slots.
  shard.slots.store(slots, std::memory_order_release);
  shard.slotCount.store(count, std::memory_order_release);
  retire(shard, old);
}

std::uint64_t StateTable::parent(std::uint64_t key) const {
  std::uint64_t const hash = hashOf(key);
  Slot const* const slot = slotIn(shards_[shardIn(hash)], hash, key);
  return slot == nullptr ? none : slot->parent;
}

std::size_t StateTable::size() const {
  std::size_t total = 0;
  for (std::size_t index = 0; index < shardCount; ++index) {
    total += shards_[index].count;
  }
  return total;
}

std::size_t StateTable::bytes() const {
  std::size_t total = shardCount * sizeof(Shard);
  for (std::size_t index = 0; index < shardCount; ++index) {
    Shard const& shard = shards_[index];
    total += std::size_t{shard.slotCount.load(std::memory_order_relaxed)} * sizeof(Slot) +
             std::size_t{moreWaysOf(shard.moreWays.load(std::memory_order_relaxed)).room} *
                 sizeof(LevelWay);
  }
  return total;
}
