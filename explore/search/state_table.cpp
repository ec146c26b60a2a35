/*
 * Numbers the states met and keeps for each the way that reached it. reach() hashes a key to a
 * shard, and under that shard's lock either adds the state, betters its way or leaves it alone. A
 * state's number is its shard's index above its place in the shard, so the lookups by number need
 * no probing.
 */
#include "state_table.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "byte_hash.h"

namespace {

// The shard comes from the hash's top bits, a slot's tag from the middle and the first slot
// probed from the low ones, so that each tells something the others do not.
std::uint64_t hashOf(std::uint64_t key) { return mixWord(key ^ 0x9E3779B97F4A7C15ull); }
unsigned shardIn(std::uint64_t hash, unsigned shardBits) {
  return static_cast<unsigned>(hash >> (64 - shardBits));
}
// Bits 32 to 47 of the hash go to the top half of a slot, leaving the low 16 bits for the state's
// place + 1: 0x0123456789ABCDEF gives 0x45670000.
std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32) << 16; }

}  // namespace

StateTable::StateTable() : shards_(new Shard[std::size_t{1} << shardBits]) {}

std::uint64_t StateTable::keyIn(Kept const& kept) {
  return std::uint64_t{kept.keyHigh} << 32 | kept.keyLow;
}

// The parent takes the low 29 bits and must fit in them, the worker (1 to 4) less one the next
// two, the choice the top bit. Parent 5, worker 3 and a choice give 0xC0000005.
std::uint32_t StateTable::wayOf(Way const& way) {
  return way.parent | static_cast<std::uint32_t>((way.worker - 1) & 3) << 29 |
         (way.choice ? 1u << 31 : 0u);
}

StateTable::Reached StateTable::reach(std::uint64_t key, Way const& way) {
  std::uint64_t const hash = hashOf(key);
  unsigned const index = shardIn(hash, shardBits);
  Shard& shard = shards_[index];
  std::lock_guard<SpinLock> const lock(shard.lock);
  // A shard notices a new level at the first reach into it, so no pass over all shards is needed.
  // Digests are held just for the states added in the current level.
  bool const firstInShard = shard.level != level_;
  if (firstInShard) {
    shard.level = level_;
    shard.levelStart = shard.count;
    shard.digests.clear();
  }
  // Filled up to three quarters: the probes mostly stay in the line first fetched.
  if (4 * (shard.slots.size() - shard.count) <= shard.slots.size()) {
    // A shard without slots also comes here (0 <= 0) and gets its first 16; those grow once 12 are
    // taken. The free slots left are what ends the probing below.
    grow(shard);
  }
  std::uint32_t const tag = tagOf(hash);
  std::size_t const mask = shard.slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint32_t& slot = shard.slots[i];
    if (slot == 0) {
      // One more state would make place + 1 spill into the tag's bits.
      if (shard.count == mostInShard) {
        throw std::length_error("the exploration is too large: more than " +
                                std::to_string(std::uint64_t{mostInShard} << shardBits) +
                                " states");
      }
      std::uint32_t const local = shard.count++;
      // What is kept grows by half at a time: at hundreds of millions of states, doubling
      // would leave a quarter of it unused on average.
      if (shard.kept.size() == shard.kept.capacity()) {
        shard.kept.reserve(shard.kept.size() + shard.kept.size() / 2 + 16);
      }
      shard.kept.push_back(Kept{static_cast<std::uint32_t>(key),
                                static_cast<std::uint32_t>(key >> 32), wayOf(way)});
      shard.digests.push_back(way.digest);
      // The + 1 keeps a taken slot from being 0, even with a tag of 0.
      slot = tag | (local + 1);
      return Reached{index << localBits | local, true, true, firstInShard};
    }
    std::uint32_t const local = (slot & mostInShard) - 1;
    // The tag is compared first, so the kept key is read just where the tags agree; the key then
    // decides.
    if ((slot & ~mostInShard) != tag || keyIn(shard.kept[local]) != key) {
      continue;
    }
    std::uint32_t const state = index << localBits | local;
    // A state from an earlier level keeps its way whatever the digest. This test must come first,
    // as the subtraction would wrap: with levelStart 10, place 8 stops here and place 11 compares
    // digests[1].
    if (local < shard.levelStart || way.digest >= shard.digests[local - shard.levelStart]) {
      return Reached{state, false, false, firstInShard};
    }
    shard.digests[local - shard.levelStart] = way.digest;
    shard.kept[local].way = wayOf(way);
    return Reached{state, true, false, firstInShard};
  }
}

// Twice as many slots, filled again from the kept states in order.
void StateTable::grow(Shard& shard) {
  std::vector<std::uint32_t> slots(shard.slots.empty() ? 16 : 2 * shard.slots.size(), 0);
  std::size_t const mask = slots.size() - 1;
  // The kept keys all differ, so finding a free slot is enough and no keys are compared.
  for (std::uint32_t local = 0; local < shard.count; ++local) {
    std::uint64_t const hash = hashOf(keyIn(shard.kept[local]));
    std::size_t i = hash & mask;
    while (slots[i] != 0) {
      i = (i + 1) & mask;
    }
    slots[i] = tagOf(hash) | (local + 1);
  }
  shard.slots.swap(slots);
}

// Like the other lookups by number, this takes no lock, so reach() must not be changing the same
// shard meanwhile.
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
  for (std::size_t shard = 0; shard < (std::size_t{1} << shardBits); ++shard) {
    total += shards_[shard].count;
  }
  return total;
}

std::size_t StateTable::bytes() const {
  std::size_t total = (std::size_t{1} << shardBits) * sizeof(Shard);
  for (std::size_t index = 0; index < (std::size_t{1} << shardBits); ++index) {
    Shard const& shard = shards_[index];
    // Capacities rather than sizes, so room reserved but not yet used counts too.
    total += shard.slots.capacity() * sizeof(std::uint32_t) + shard.kept.capacity() * sizeof(Kept) +
             shard.digests.capacity() * sizeof(std::uint64_t);
  }
  return total;
}
