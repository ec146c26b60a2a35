#include "state_table.h"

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

template <class T>
T* allocated(T* old, std::size_t count) {
  void* const more = std::realloc(old, count * sizeof(T));
  if (more == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<T*>(more);
}

}  // namespace

StateTable::StateTable() : shards_(new Shard[shardCount]) {}

StateTable::~StateTable() {
  for (std::size_t index = 0; index < shardCount; ++index) {
    std::free(shards_[index].slots.load(std::memory_order_relaxed));
    std::free(shards_[index].moreWays);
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
    __builtin_prefetch(slots + firstSlot(hash, shard.slotCount.load(std::memory_order_relaxed)),
                       1);
  }
}

StateTable::Reached StateTable::reach(std::uint64_t key, Way const& way) {
  std::uint64_t const hash = hashOf(key);
  Shard& shard = shards_[shardIn(hash)];
  std::lock_guard<SpinLock> const lock(shard.lock);
  if (shard.level != level_) {
    shard.level = level_;
    shard.levelCount = 0;
  }
  // Filled up to three quarters: the probes mostly stay in the line first fetched.
  std::uint32_t const slotCount = shard.slotCount.load(std::memory_order_relaxed);
  if (4 * (std::size_t{shard.count} + 1) > 3 * std::size_t{slotCount}) {
    grow(shard);
  }
  Slot* const slots = shard.slots.load(std::memory_order_relaxed);
  std::uint32_t const size = shard.slotCount.load(std::memory_order_relaxed);
  for (std::size_t i = firstSlot(hash, size);; i = i + 1 == size ? 0 : i + 1) {
    Slot& slot = slots[i];
    if (slot.key == none) {
      keepWay(shard, LevelWay{key, way.digest});
      slot = Slot{key, way.parent};
      ++shard.count;
      return Reached{true, true};
    }
    if (slot.key != key) {
      continue;
    }
    LevelWay* const known = levelWay(shard, key);
    if (known == nullptr || way.digest >= known->digest) {
      return Reached{false, false};
    }
    known->digest = way.digest;
    slot.parent = way.parent;
    return Reached{true, false};
  }
}

// The way of a state of the level being searched, or null for a state of an earlier level.
StateTable::LevelWay* StateTable::levelWay(Shard& shard, std::uint64_t key) {
  if (shard.levelCount == 0) {
    return nullptr;
  }
  if (shard.firstWay.key == key) {
    return &shard.firstWay;
  }
  for (std::uint32_t i = 0; i + 1 < shard.levelCount; ++i) {
    if (shard.moreWays[i].key == key) {
      return &shard.moreWays[i];
    }
  }
  return nullptr;
}

void StateTable::keepWay(Shard& shard, LevelWay const& way) {
  if (shard.levelCount == 0) {
    shard.firstWay = way;
  } else {
    std::uint32_t const more = shard.levelCount - 1;
    if (more == shard.moreRoom) {
      shard.moreRoom = 2 * shard.moreRoom + 4;
      shard.moreWays = allocated(shard.moreWays, shard.moreRoom);
    }
    shard.moreWays[more] = way;
  }
  ++shard.levelCount;
}

// Half as many slots again, filled from the old ones: doubling would leave, at hundreds of
// millions of states, a quarter of the slots unused on average.
void StateTable::grow(Shard& shard) {
  Slot* const old = shard.slots.load(std::memory_order_relaxed);
  std::uint32_t const oldCount = shard.slotCount.load(std::memory_order_relaxed);
  std::uint32_t const count = oldCount == 0 ? 16 : oldCount + oldCount / 2;
  Slot* const slots = allocated<Slot>(nullptr, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    slots[i].key = none;
  }
  for (std::uint32_t j = 0; j < oldCount; ++j) {
    if (old[j].key != none) {
      std::size_t i = firstSlot(hashOf(old[j].key), count);
      while (slots[i].key != none) {
        i = i + 1 == count ? 0 : i + 1;
      }
      slots[i] = old[j];
    }
  }
  shard.slots.store(slots, std::memory_order_relaxed);
  shard.slotCount.store(count, std::memory_order_relaxed);
  std::free(old);
}

StateTable::Slot const* StateTable::slotOf(std::uint64_t key) const {
  std::uint64_t const hash = hashOf(key);
  Shard const& shard = shards_[shardIn(hash)];
  Slot const* const slots = shard.slots.load(std::memory_order_relaxed);
  std::uint32_t const size = shard.slotCount.load(std::memory_order_relaxed);
  if (slots == nullptr) {
    return nullptr;
  }
  for (std::size_t i = firstSlot(hash, size);; i = i + 1 == size ? 0 : i + 1) {
    if (slots[i].key == key) {
      return &slots[i];
    }
    if (slots[i].key == none) {
      return nullptr;
    }
  }
}

std::uint64_t StateTable::parent(std::uint64_t key) const {
  Slot const* const slot = slotOf(key);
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
             std::size_t{shard.moreRoom} * sizeof(LevelWay);
  }
  return total;
}
