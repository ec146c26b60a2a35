// The least digest each of a few states was reached by, for the states of a level reached
// again by a better way: filled anew for every level, read by every thread while it expands
// the level's states, so kept in one small array of open addressing.
#ifndef RACE_EXPLORE_BEST_DIGESTS_H
#define RACE_EXPLORE_BEST_DIGESTS_H

#include <cstdint>
#include <vector>

#include "explore/simulation/byte_hash.h"

namespace race_search {

class BestDigests {
 public:
  // Emptied, with room for `count` states.
  void clear(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) {
      size *= 2;
    }
    slots_.assign(size, Slot{free, 0});
  }

  void note(std::uint64_t key, std::uint64_t digest) {
    Slot& slot = slots_[slotOf(key)];
    if (slot.key == free || digest < slot.digest) {
      slot = Slot{key, digest};
    }
  }

  bool find(std::uint64_t key, std::uint64_t& digest) const {
    Slot const& slot = slots_[slotOf(key)];
    digest = slot.digest;
    return slot.key != free;
  }

 private:
  static const std::uint64_t free = ~std::uint64_t{0};
  struct Slot {
    std::uint64_t key;  // of the state
    std::uint64_t digest;
  };

  // Where the state with `key` is, or would go.
  std::size_t slotOf(std::uint64_t key) const {
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t i = race_simulation::mixWord(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i].key == free || slots_[i].key == key) {
        return i;
      }
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(16, Slot{free, 0});
};

}  // namespace race_search

#endif
