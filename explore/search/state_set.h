// The set of states already explored: open addressing with linear probing over packed keys,
// since at hundreds of thousands of states a node-based set spends its time in cache misses.
#ifndef RACE_EXPLORE_STATE_SET_H
#define RACE_EXPLORE_STATE_SET_H

#include <cstddef>
#include <vector>

#include "simulation.h"

class StateSet {
 public:
  // True if `key` was not in the set before.
  bool insert(StateKey const& key);
  bool contains(StateKey const& key) const;

 private:
  void grow();

  std::vector<StateKey> slots_ = std::vector<StateKey>(std::size_t{1} << 16);  // zero: free
  std::size_t size_ = 0;
};

#endif
