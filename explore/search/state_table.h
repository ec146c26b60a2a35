// The states the search has met, each with the step that first reached it: its key, the
// state it came from and the worker that went. Open addressing with linear probing over
// state numbers, since at millions of states a node-based set spends its time in cache
// misses; the keys themselves lie in one array, in the order the states were met.
#ifndef RACE_EXPLORE_STATE_TABLE_H
#define RACE_EXPLORE_STATE_TABLE_H

#include <cstdint>
#include <vector>

#include "state_key.h"

class StateTable {
 public:
  static const std::uint32_t none = 0xFFFFFFFFu;

  // The number of the state with `key`, or `none`.
  std::uint32_t find(StateKey const& key) const;
  // Adds the state with `key` if it was not met before: true, with its number in `state`.
  bool add(StateKey const& key, std::uint32_t parent, std::uint8_t worker, bool choice,
           std::uint32_t& state);

  std::size_t size() const { return keys_.size(); }
  StateKey const& key(std::uint32_t state) const { return keys_[state]; }
  std::uint32_t parent(std::uint32_t state) const { return parents_[state]; }
  // The worker that made the step from the parent, and whether the parent was a point of
  // choice (where a schedule names that worker).
  std::uint8_t worker(std::uint32_t state) const { return steps_[state] & 7; }
  bool choice(std::uint32_t state) const { return (steps_[state] & 8) != 0; }
  std::size_t bytes() const;

 private:
  void grow();
  std::size_t slotOf(StateKey const& key, std::uint64_t hash) const;
  static std::uint64_t slot(std::uint32_t state, std::uint64_t hash) {
    return (hash & 0xFFFFFFFF00000000ull) | (std::uint64_t{state} + 1);
  }

  // A state's number in the low half, the high half of its key's hash above it, so that a
  // probe compares keys only where the hashes agree: 0 for a free slot.
  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(std::size_t{1} << 16, 0);
  std::vector<StateKey> keys_;
  std::vector<std::uint32_t> parents_;
  std::vector<std::uint8_t> steps_;
};

#endif
