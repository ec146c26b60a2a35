/*
 * Shares out a batch by moving one atomic counter over the running totals that add() builds, the
 * last being the item count.
 */
#include "explore/search/threads/block_claims.h"

namespace race_search {

void BlockClaims::clear() {
  ends_.clear();
  next_.store(0, std::memory_order_relaxed);
}

void BlockClaims::add(std::size_t items) { ends_.push_back(this->items() + items); }

unsigned BlockClaims::threadsToShare() const {
  std::size_t const blocks = (items() + blockSize_ - 1) / blockSize_;
  return static_cast<unsigned>(std::min<std::size_t>(blocks, threads_));
}

// One addition claims a block, however many threads claim at once.
bool BlockClaims::claim(Block& block) {
  std::size_t const total = items();
  // The counter may pass the total: 10 items in blocks of 4 give starts 0, 4, 8, then 12, which
  // fails.
  std::size_t const first = next_.fetch_add(blockSize_, std::memory_order_relaxed);
  if (first >= total) {
    return false;
  }
  block = Block{first, std::min(first + blockSize_, total)};
  return true;
}

}  // namespace race_search
