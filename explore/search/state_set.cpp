#include "state_set.h"

namespace {

std::size_t hashOf(std::uint64_t key) {
  key ^= key >> 31;
  key *= 0x9E3779B97F4A7C15ull;
  key ^= key >> 29;
  return static_cast<std::size_t>(key);
}

}  // namespace

bool StateSet::insert(std::uint64_t key) {
  // Filled up to four fifths: a smaller table misses the cache less, and the longer probes
  // mostly stay within the cache line already fetched.
  if (5 * (size_ + 1) > 4 * slots_.size()) {
    grow();
  }
  std::size_t const mask = slots_.size() - 1;
  for (std::size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
    std::uint64_t& slot = slots_[i];
    if (slot == 0) {
      slot = key;
      ++size_;
      return true;
    }
    if (slot == key) {
      return false;
    }
  }
}

void StateSet::grow() {
  std::vector<std::uint64_t> old(slots_.size() * 2);
  old.swap(slots_);
  size_ = 0;
  for (std::uint64_t slot : old) {
    if (slot != 0) {
      insert(slot);
    }
  }
}
