// The set of states already explored: open addressing with linear probing over one-word keys,
// since at hundreds of thousands of states a node-based set spends its time in cache misses.
#ifndef RACE_EXPLORE_STATE_SET_H
#define RACE_EXPLORE_STATE_SET_H

#include <cstddef>
#include <cstdint>
#include <vector>

class StateSet {
 public:
  // True if `key` was not in the set before. Keys are never 0.
  bool insert(std::uint64_t key);

 private:
  void grow();

  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(std::size_t{1} << 16);  // 0: free
  std::size_t size_ = 0;
};

#endif
