#include "step_memo.h"

// Open addressing with linear probing: the slot of `key`, or the free one where it belongs.
std::size_t StepMemo::slotOf(std::uint64_t key) const {
  std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
  std::size_t const mask = slots_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(h ^ h >> 29) & mask;; i = (i + 1) & mask) {
    if (slots_[i].key == 0 || slots_[i].key == key) {
      return i;
    }
  }
}

void StepMemo::learn(StepFrom const& from, StepTo const& to) {
  if (2 * (size_ + 1) > slots_.size()) {
    grow();
  }
  std::uint64_t const key = keyOf(from);
  Slot& slot = slots_[slotOf(key)];
  if (slot.key == 0) {
    slot = Slot{key, to};
    ++size_;
  }
}

void StepMemo::ended(StepFrom const& from, std::uint16_t doneProgress) {
  Slot& slot = slots_[slotOf(keyOf(from))];
  if (slot.key != 0) {
    slot.to.progress = doneProgress;
  }
}

StepTo const* StepMemo::find(StepFrom const& from) const {
  Slot const& slot = slots_[slotOf(keyOf(from))];
  return slot.key == 0 ? nullptr : &slot.to;
}

void StepMemo::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (Slot const& slot : old) {
    if (slot.key != 0) {
      slots_[slotOf(slot.key)] = slot;
    }
  }
}
