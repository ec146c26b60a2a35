#include "state_table.h"

#include <stdexcept>

namespace {

std::uint64_t tagOf(std::uint64_t hash) { return hash & 0xFFFFFFFF00000000ull; }
std::uint32_t stateIn(std::uint64_t slot) {
  return static_cast<std::uint32_t>((slot & 0xFFFFFFFFu) - 1);
}

}  // namespace

std::uint64_t* StateTable::slotOf(Shard& shard, StateKey const& key, std::uint64_t hash) {
  std::size_t const mask = shard.slots.size() - 1;
  std::uint64_t const tag = tagOf(hash);
  // The shard was chosen by the hash's top bits; the probe starts from the bits below them.
  for (std::size_t i = (hash >> 12) & mask;; i = (i + 1) & mask) {
    std::uint64_t& here = shard.slots[i];
    if (here == 0 || (tagOf(here) == tag && kept_[stateIn(here)].key == key)) {
      return &here;
    }
  }
}

StateTable::Reached StateTable::reach(StateKey const& key, Way const& way) {
  std::uint64_t const hash = hashOf(key);
  Shard& shard = shards_[hash >> (64 - shardBits)];
  std::lock_guard<std::mutex> const lock(shard.mutex);
  // Filled up to four fifths: the longer probes mostly stay in the cache line fetched.
  if (5 * (shard.count + 1) > 4 * shard.slots.size()) {
    grow(shard);
  }
  std::uint64_t* const here = slotOf(shard, key, hash);
  if (*here == 0) {
    std::uint32_t const state = add(key, way);
    *here = tagOf(hash) | (std::uint64_t{state} + 1);
    ++shard.count;
    return Reached{state, true};
  }
  std::uint32_t const state = stateIn(*here);
  if (kept_[state].level != way.level || way.digest >= kept_[state].digest) {
    return Reached{state, false};
  }
  give(state, way);
  return Reached{state, true};
}

std::uint32_t StateTable::add(StateKey const& key, Way const& way) {
  if (next_.load(std::memory_order_relaxed) >= none - 1) {
    throw std::length_error("the exploration is too large: more than 2^32 states");
  }
  std::uint32_t const state = next_.fetch_add(1, std::memory_order_acq_rel);
  kept_.made(state).key = key;
  give(state, way);
  return state;
}

void StateTable::give(std::uint32_t state, Way const& way) {
  Kept& kept = kept_[state];
  kept.digest = way.digest;
  kept.parent = way.parent;
  kept.level = way.level;
  kept.step = static_cast<std::uint8_t>(way.worker | (way.choice ? 8 : 0));
}

void StateTable::grow(Shard& shard) {
  std::vector<std::uint64_t> slots(shard.slots.size() * 2, 0);
  slots.swap(shard.slots);
  std::size_t const mask = shard.slots.size() - 1;
  for (std::uint64_t slot : slots) {
    if (slot != 0) {
      std::size_t i = (hashOf(kept_[stateIn(slot)].key) >> 12) & mask;
      while (shard.slots[i] != 0) {
        i = (i + 1) & mask;
      }
      shard.slots[i] = slot;
    }
  }
}

std::size_t StateTable::bytes() const {
  std::size_t total = kept_.bytes();
  for (Shard const& shard : shards_) {
    total += shard.slots.capacity() * sizeof(std::uint64_t);
  }
  return total;
}
