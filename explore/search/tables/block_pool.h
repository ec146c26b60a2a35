// Blocks of one size for the table of states, whose shards grow all through a search: the
// blocks that a shard gives up as it grows are taken again by the next shard to grow. Left
// to the allocator, the arrays that growing frees stayed as holes that no larger array could
// use, and arrays mapped on their own cost a quarter of the search in page faults. The blocks
// come from chunks of 2 MB, asked for in huge pages; all go back when the pool is destroyed.
#ifndef RACE_EXPLORE_BLOCK_POOL_H
#define RACE_EXPLORE_BLOCK_POOL_H

#include <cstddef>
#include <vector>

#include "spin_lock.h"

class BlockPool {
 public:
  static constexpr std::size_t blockBytes = 4096;

  BlockPool() = default;
  ~BlockPool();
  BlockPool(BlockPool const&) = delete;
  BlockPool& operator=(BlockPool const&) = delete;

  // `count` blocks, each aligned to its size, into `blocks`. Any number of threads may take
  // and give at once.
  void take(std::size_t count, void** blocks);
  void give(std::size_t count, void* const* blocks);
  // What the pool has asked of the system.
  std::size_t bytes() const;

 private:
  void addChunk();

  mutable SpinLock lock_;
  std::vector<void*> free_;
  std::vector<void*> chunks_;
};

#endif
