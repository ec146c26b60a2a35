#include "explore/search/threads/block_claims.h"

namespace race_search {

void BlockClaims::clear() {
  ends_.clear();
  next_.store(0, std::memory_order_relaxed);
}

void BlockClaims::add(std::size_t items) { ends_.push_back(this->items() + items); }

unsigned BlockClaims::threadsToShare() const {
  std::size_t const blocks = (items() + sizes_.least - 1) / sizes_.least;
  return static_cast<unsigned>(std::min<std::size_t>(blocks, threads_));
}

// The size is reckoned from what was left a moment before, which is near enough: taking it
// with one addition, and not a compare-and-swap that fails while others claim, costs fifteen
// threads less than the blocks they share.
bool BlockClaims::claim(Block& block) {
  std::size_t const total = items();
  std::size_t const seen = next_.load(std::memory_order_relaxed);
  if (seen >= total) {
    return false;
  }
  std::size_t const size = std::clamp<std::size_t>((total - seen) / (sizes_.perThread * threads_),
                                                   sizes_.least, sizes_.most);
  std::size_t const first = next_.fetch_add(size, std::memory_order_relaxed);
  if (first >= total) {
    return false;
  }
  block = Block{first, std::min(first + size, total)};
  return true;
}

}  // namespace race_search
