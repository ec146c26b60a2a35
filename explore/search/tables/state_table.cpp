#include "state_table.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "byte_hash.h"

namespace {

// The shard comes from the hash's top bits, a slot's tag from the middle and the first slot
// probed from the low ones, so that each tells something the others do not.
std::uint64_t hashOf(std::uint64_t key) { return mixWord(key ^ 0x9E3779B97F4A7C15ull); }
unsigned shardIn(std::uint64_t hash) {
  return static_cast<unsigned>(hash >> (64 - StateTable::shardBits));
}
std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32) << 16; }

template <class T>
T* reallocated(T* old, std::size_t count) {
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
    Shard& shard = shards_[index];
    std::free(shard.slots.load(std::memory_order_relaxed));
    std::free(shard.kept);
    std::free(shard.digests);
  }
}

std::uint64_t StateTable::keyIn(Kept const& kept) {
  return std::uint64_t{kept.keyHigh} << 32 | kept.keyLow;
}

std::uint32_t StateTable::wayOf(Way const& way) {
  return way.parent | static_cast<std::uint32_t>((way.worker - 1) & 3) << 29 |
         (way.choice ? 1u << 31 : 0u);
}

void StateTable::prefetchShard(std::uint64_t key) const {
  __builtin_prefetch(&shards_[shardIn(hashOf(key))], 1);
}

void StateTable::prefetchSlot(std::uint64_t key) const {
  std::uint64_t const hash = hashOf(key);
  Shard const& shard = shards_[shardIn(hash)];
  std::uint32_t const* const slots = shard.slots.load(std::memory_order_relaxed);
  if (slots != nullptr) {
    __builtin_prefetch(slots + (hash & shard.slotMask.load(std::memory_order_relaxed)), 1);
  }
}

StateTable::Reached StateTable::reach(std::uint64_t key, Way const& way) {
  std::uint64_t const hash = hashOf(key);
  unsigned const index = shardIn(hash);
  Shard& shard = shards_[index];
  std::lock_guard<SpinLock> const lock(shard.lock);
  if (shard.level != level_) {
    shard.level = level_;
    shard.levelStart = shard.count;
  }
  // Filled up to three quarters: the probes mostly stay in the line first fetched.
  std::size_t const size = shard.slots.load(std::memory_order_relaxed) == nullptr
                               ? 0
                               : std::size_t{shard.slotMask.load(std::memory_order_relaxed)} + 1;
  if (4 * (size - shard.count) <= size) {
    grow(shard);
  }
  std::uint32_t* const slots = shard.slots.load(std::memory_order_relaxed);
  std::size_t const mask = shard.slotMask.load(std::memory_order_relaxed);
  std::uint32_t const tag = tagOf(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = slots[i];
    if (slot == 0) {
      if (shard.count == mostInShard) {
        throw std::length_error("the exploration is too large: more than " +
                                std::to_string(std::uint64_t{mostInShard} << shardBits) +
                                " states");
      }
      std::uint32_t const local = shard.count;
      keep(shard,
           Kept{static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(key >> 32), wayOf(way)},
           way.digest);
      slot = tag | (local + 1);
      return Reached{index << localBits | local, true, true};
    }
    std::uint32_t const local = (slot & mostInShard) - 1;
    if ((slot & ~mostInShard) != tag || keyIn(shard.kept[local]) != key) {
      continue;
    }
    std::uint32_t const state = index << localBits | local;
    if (local < shard.levelStart || way.digest >= shard.digests[local - shard.levelStart]) {
      return Reached{state, false, false};
    }
    shard.digests[local - shard.levelStart] = way.digest;
    shard.kept[local].way = wayOf(way);
    return Reached{state, true, false};
  }
}

// What is kept grows by half at a time: at hundreds of millions of states, doubling would
// leave a quarter of it unused on average.
void StateTable::keep(Shard& shard, Kept const& kept, std::uint64_t digest) {
  if (shard.count == shard.keptRoom) {
    std::uint32_t const room = shard.keptRoom + shard.keptRoom / 2 + 16;
    shard.kept = reallocated(shard.kept, room);
    shard.keptRoom = room;
  }
  std::uint32_t const inLevel = shard.count - shard.levelStart;
  if (inLevel == shard.digestsRoom) {
    std::uint32_t const room = shard.digestsRoom + shard.digestsRoom / 2 + 16;
    shard.digests = reallocated(shard.digests, room);
    shard.digestsRoom = room;
  }
  shard.kept[shard.count] = kept;
  shard.digests[inLevel] = digest;
  ++shard.count;
}

// Twice as many slots, filled again from the kept states in order.
void StateTable::grow(Shard& shard) {
  std::uint32_t* const old = shard.slots.load(std::memory_order_relaxed);
  std::size_t const size = old == nullptr ? 16 : 2 * (std::size_t{shard.slotMask} + 1);
  auto* const slots = static_cast<std::uint32_t*>(std::calloc(size, sizeof(std::uint32_t)));
  if (slots == nullptr) {
    throw std::bad_alloc();
  }
  std::size_t const mask = size - 1;
  for (std::uint32_t local = 0; local < shard.count; ++local) {
    std::uint64_t const hash = hashOf(keyIn(shard.kept[local]));
    std::size_t i = hash & mask;
    while (slots[i] != 0) {
      i = (i + 1) & mask;
    }
    slots[i] = tagOf(hash) | (local + 1);
  }
  shard.slots.store(slots, std::memory_order_relaxed);
  shard.slotMask.store(static_cast<std::uint32_t>(mask), std::memory_order_relaxed);
  std::free(old);
}

std::uint64_t StateTable::key(std::uint32_t state) const {
  return keyIn(shardOf(state).kept[localOf(state)]);
}

std::uint32_t StateTable::parent(std::uint32_t state) const {
  return shardOf(state).kept[localOf(state)].way & none;
}

int StateTable::worker(std::uint32_t state) const {
  return static_cast<int>(shardOf(state).kept[localOf(state)].way >> 29 & 3) + 1;
}

bool StateTable::choice(std::uint32_t state) const {
  return (shardOf(state).kept[localOf(state)].way >> 31) != 0;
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
    std::size_t const slots = shard.slots.load(std::memory_order_relaxed) == nullptr
                                  ? 0
                                  : std::size_t{shard.slotMask.load(std::memory_order_relaxed)} + 1;
    total += slots * sizeof(std::uint32_t) + shard.keptRoom * sizeof(Kept) +
             shard.digestsRoom * sizeof(std::uint64_t);
  }
  return total;
}
