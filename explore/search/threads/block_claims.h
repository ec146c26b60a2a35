// The items of a batch, in several lists laid end to end, claimed by the threads a block of
// `blockSize` items at a time as they go, the last block what is left. A block may run from
// one list into the next, and is then taken as a piece of each.
#ifndef RACE_EXPLORE_BLOCK_CLAIMS_H
#define RACE_EXPLORE_BLOCK_CLAIMS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace race_search {

class BlockClaims {
 public:
  struct Block {
    std::size_t first;  // counted over all the lists
    std::size_t end;
  };

  BlockClaims(std::size_t blockSize, unsigned threads) : blockSize_(blockSize), threads_(threads) {}

  // Emptied, for the next batch; called while no thread claims.
  void clear();
  void add(std::size_t items);
  std::size_t items() const { return ends_.empty() ? 0 : ends_.back(); }
  // The most threads that can have a block at once.
  unsigned threadsToShare() const;

  // The next block, if any is left. Any number of threads may claim at once.
  bool claim(Block& block);

  // Calls take(list, first, count) for the block's part of each list, in order; `list`
  // counts the lists in the order they were added, `first` the items within it.
  template <class Take>
  void inPieces(Block const& block, Take const& take) const {
    std::size_t list = static_cast<std::size_t>(
        std::upper_bound(ends_.begin(), ends_.end(), block.first) - ends_.begin());
    for (std::size_t first = block.first; first < block.end; ++list) {
      std::size_t const end = std::min(block.end, ends_[list]);
      if (end > first) {
        std::size_t const begin = list == 0 ? 0 : ends_[list - 1];
        take(list, first - begin, end - first);
      }
      first = end;
    }
  }

 private:
  std::size_t blockSize_;
  unsigned threads_;
  std::vector<std::size_t> ends_;  // of each list, counted over the lists before it
  std::atomic<std::size_t> next_{0};
};

}  // namespace race_search

#endif
