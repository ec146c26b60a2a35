#include "block_claims.h"

#include <algorithm>

void BlockClaims::clear() {
  ends_.clear();
  whole_.clear();
  next_.store(0, std::memory_order_relaxed);
}

void BlockClaims::add(std::size_t items, bool whole) {
  ends_.push_back(this->items() + items);
  whole_.push_back(whole);
}

unsigned BlockClaims::threadsToShare() const {
  std::size_t blocks = 0;
  for (std::size_t list = 0; list < ends_.size(); ++list) {
    std::size_t const size = ends_[list] - (list == 0 ? 0 : ends_[list - 1]);
    blocks += whole_[list] ? 1 : (size + sizes_.least - 1) / sizes_.least;
    if (blocks >= threads_) {
      return threads_;
    }
  }
  return static_cast<unsigned>(blocks);
}

bool BlockClaims::claim(Claim& claim) {
  std::size_t const total = items();
  std::size_t first = next_.load(std::memory_order_relaxed);
  for (;;) {
    if (first >= total) {
      return false;
    }
    std::size_t const list = static_cast<std::size_t>(
        std::upper_bound(ends_.begin(), ends_.end(), first) - ends_.begin());
    std::size_t count = ends_[list] - first;
    if (!whole_[list]) {
      count =
          std::min(count, std::clamp<std::size_t>((total - first) / (sizes_.perThread * threads_),
                                                  sizes_.least, sizes_.most));
    }
    if (next_.compare_exchange_weak(first, first + count, std::memory_order_relaxed)) {
      claim = Claim{list, first - (list == 0 ? 0 : ends_[list - 1]), count};
      return true;
    }
  }
}
