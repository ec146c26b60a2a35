// The least digest each of a few states was reached by, for the states of a level reached
// again by a better way: filled anew for every level, read by every thread while it expands
// the level's states, so kept in one small array of open addressing.
#ifndef RACE_EXPLORE_BEST_DIGESTS_H
#define RACE_EXPLORE_BEST_DIGESTS_H

#include <cstdint>
#include <vector>

#include "byte_hash.h"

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

  void note(std::uint32_t state, std::uint64_t digest) {
    Slot& slot = slots_[slotOf(state)];
    if (slot.state == free || digest < slot.digest) {
      slot = Slot{state, digest};
    }
  }

  bool find(std::uint32_t state, std::uint64_t& digest) const {
    Slot const& slot = slots_[slotOf(state)];
    digest = slot.digest;
    return slot.state != free;
  }

 private:
  static const std::uint32_t free = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t state;
    std::uint64_t digest;
  };

  // Where `state` is, or would go.
  std::size_t slotOf(std::uint32_t state) const {
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t i = mixWord(state) & mask;; i = (i + 1) & mask) {
      if (slots_[i].state == free || slots_[i].state == state) {
        return i;
      }
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(16, Slot{free, 0});
};

#endif
