#include "state_table.h"

std::size_t StateTable::slotOf(StateKey const& key, std::uint64_t hash) const {
  std::size_t const mask = slots_.size() - 1;
  std::uint64_t const tag = hash & 0xFFFFFFFF00000000ull;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint64_t const here = slots_[i];
    if (here == 0 || ((here & 0xFFFFFFFF00000000ull) == tag &&
                      keys_[(here & 0xFFFFFFFFu) - 1] == key)) {
      return i;
    }
  }
}

std::uint32_t StateTable::find(StateKey const& key) const {
  std::uint64_t const here = slots_[slotOf(key, hashOf(key))];
  return here == 0 ? none : static_cast<std::uint32_t>((here & 0xFFFFFFFFu) - 1);
}

bool StateTable::add(StateKey const& key, std::uint32_t parent, std::uint8_t worker, bool choice,
                     std::uint32_t& state) {
  // Filled up to four fifths: the longer probes mostly stay in the cache line fetched.
  if (5 * (keys_.size() + 1) > 4 * slots_.size()) {
    grow();
  }
  std::uint64_t const hash = hashOf(key);
  std::uint64_t& here = slots_[slotOf(key, hash)];
  if (here != 0) {
    state = static_cast<std::uint32_t>((here & 0xFFFFFFFFu) - 1);
    return false;
  }
  state = static_cast<std::uint32_t>(keys_.size());
  here = slot(state, hash);
  keys_.push_back(key);
  parents_.push_back(parent);
  steps_.push_back(static_cast<std::uint8_t>(worker | (choice ? 8 : 0)));
  return true;
}

void StateTable::grow() {
  std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
  slots_.swap(slots);
  std::size_t const mask = slots_.size() - 1;
  for (std::uint32_t state = 0; state < keys_.size(); ++state) {
    std::uint64_t const hash = hashOf(keys_[state]);
    std::size_t i = hash & mask;
    while (slots_[i] != 0) {
      i = (i + 1) & mask;
    }
    slots_[i] = slot(state, hash);
  }
}

std::size_t StateTable::bytes() const {
  return slots_.capacity() * sizeof(std::uint64_t) + keys_.capacity() * sizeof(StateKey) +
         parents_.capacity() * sizeof(std::uint32_t) + steps_.capacity();
}
