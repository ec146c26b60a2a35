// The states the search has met, each with the step that reached it the canonical way: its
// key, the state it came from and the worker that went. Several threads add states at once:
// the index is split into shards by hash, each with its own lock and open addressing over
// state numbers (at millions of states a node-based set spends its time in cache misses),
// and what is kept of each state lies in arrays that never move.
//
// A state keeps the way it was first reached in the earliest level, and within that level
// the way with the least digest of choices, whichever thread got there first: so the tree
// of ways, and every schedule read from it, is the same for any number of threads.
#ifndef RACE_EXPLORE_STATE_TABLE_H
#define RACE_EXPLORE_STATE_TABLE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "chunked_array.h"
#include "state_key.h"

class StateTable {
 public:
  static const std::uint32_t none = 0xFFFFFFFFu;

  struct Way {
    std::uint32_t level;   // the number of the level, in the order the search takes them
    std::uint64_t digest;  // of the choices that reach the state
    std::uint32_t parent;
    std::uint8_t worker;  // the worker that made the step from the parent
    bool choice;          // the parent was a point of choice
  };
  struct Reached {
    std::uint32_t state;
    bool onward;  // the state is new, or this is its better way: the search goes on from it
  };

  // The state with `key`, added if it is new, and given `way` if that is better than its own.
  Reached reach(StateKey const& key, Way const& way);

  std::size_t size() const { return next_.load(std::memory_order_acquire); }
  StateKey const& key(std::uint32_t state) const { return kept_[state].key; }
  std::uint32_t parent(std::uint32_t state) const { return kept_[state].parent; }
  std::uint8_t worker(std::uint32_t state) const { return kept_[state].step & 7; }
  bool choice(std::uint32_t state) const { return (kept_[state].step & 8) != 0; }
  std::uint64_t digest(std::uint32_t state) const { return kept_[state].digest; }
  std::size_t bytes() const;

 private:
  static constexpr unsigned shardBits = 12;

  struct alignas(64) Shard {
    std::mutex mutex;
    // A state's number + 1 in the low half, the high half of its key's hash above it, so
    // that a probe compares keys only where the hashes agree: 0 for a free slot.
    std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(16, 0);
    std::size_t count = 0;
  };
  // All that is kept of a state in one place, so that a probe that finds it reads one line.
  struct Kept {
    StateKey key;
    std::uint64_t digest;
    std::uint32_t parent;
    std::uint32_t level;
    std::uint8_t step;  // worker | 8 for a choice
  };

  std::uint64_t* slotOf(Shard& shard, StateKey const& key, std::uint64_t hash);
  void grow(Shard& shard);
  std::uint32_t add(StateKey const& key, Way const& way);
  void give(std::uint32_t state, Way const& way);

  std::array<Shard, std::size_t{1} << shardBits> shards_;
  std::atomic<std::uint32_t> next_{0};
  ChunkedArray<Kept, 12> kept_;
};

#endif
