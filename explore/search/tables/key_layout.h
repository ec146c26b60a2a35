// A World packed into one 64-bit word, the key of the table of states: ten bits for who
// started, holds the lock and made the last step, and the rest shared out among the workers'
// points, the string's content and the file's variables, each given the bits that the
// numbers met so far need and a share of those to spare. A World whose numbers outgrow the
// layout throws LayoutOutgrown, and the search starts again with a layout fitted anew.
#ifndef RACE_EXPLORE_KEY_LAYOUT_H
#define RACE_EXPLORE_KEY_LAYOUT_H

#include <cstdint>

#include "explore/simulation/world.h"

namespace race_search {

struct LayoutOutgrown {
  int workers;  // that the World which did not fit had started
};

class KeyLayout {
 public:
  // Fitted to what `tables` has numbered, with point fields for workers 1 to `workers`
  // (the others must stay unstarted). Throws std::length_error when no layout fits.
  static KeyLayout fitted(race_simulation::ProgramTables const& tables, int workers);

  // The key's lowest bits: the last worker and whether its step was a sleep.
  static constexpr unsigned whoWentLastBits = 4;

  std::uint64_t keyOf(race_simulation::World const& world) const;
  race_simulation::World worldOf(std::uint64_t key) const;
  int workers() const { return workers_; }

 private:
  enum Field { firstPoint, content = race_simulation::maxWorkers, variables, fields };
  static constexpr unsigned fixedBits = 10;

  int workers_ = 0;
  std::uint8_t width_[fields] = {};
  std::uint8_t shift_[fields] = {};
};

}  // namespace race_search

#endif
