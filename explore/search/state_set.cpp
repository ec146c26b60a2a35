#include "state_set.h"

bool StateSet::insert(StateKey const& key) {
  // Filled up to four fifths: a smaller table misses the cache less, and the longer probes
  // mostly stay within the cache line already fetched.
  if (5 * (size_ + 1) > 4 * slots_.size()) {
    grow();
  }
  std::size_t const mask = slots_.size() - 1;
  for (std::size_t i = StateKeyHash()(key) & mask;; i = (i + 1) & mask) {
    StateKey& slot = slots_[i];
    if (slot.words[0] == 0) {
      slot = key;
      ++size_;
      return true;
    }
    if (slot == key) {
      return false;
    }
  }
}

bool StateSet::contains(StateKey const& key) const {
  std::size_t const mask = slots_.size() - 1;
  for (std::size_t i = StateKeyHash()(key) & mask;; i = (i + 1) & mask) {
    if (slots_[i].words[0] == 0) {
      return false;
    }
    if (slots_[i] == key) {
      return true;
    }
  }
}

void StateSet::grow() {
  std::vector<StateKey> old(slots_.size() * 2);
  old.swap(slots_);
  size_ = 0;
  for (StateKey const& slot : old) {
    if (slot.words[0] != 0) {
      insert(slot);
    }
  }
}
