// What only the tests set on a search: a fault injected into what it learns, and its own
// mechanisms turned one way or the other, to show that each leaves the catalogue exact.
#ifndef RACE_EXPLORE_EXPLORE_TESTING_H
#define RACE_EXPLORE_EXPLORE_TESTING_H

#include <functional>

#include "explore/search/tables/state_table.h"
#include "explore/search/tables/step_memo.h"

namespace race_search {

struct ExploreTesting {
  bool checkEveryStep = false;  // make every step again and compare it with what was learned
  // Called with each step as it is learned, to alter it as a fault would; by any of the
  // search's threads.
  std::function<void(LearnedStep&)> alterLearned;
  // How many top bits of its parent's hash a state keeps. The fewer, the more states keep
  // their parent whole instead, as only a rare few do with all of them.
  unsigned parentHashBits = StateTable::parentHashBits;
  // Go on also from a state whose world was reached with fewer preemptions.
  bool keepDominated = false;
  // Each of the table's shards grown in place from its first state, as a search of millions
  // of states grows most of them.
  bool tableInPlaceAtOnce = false;
  // Every unlock a point of choice, as race-free code does not need; the search then reaches
  // the same blocks and deadlocks with the same fewest preemptions.
  bool chooseAtEveryUnlock = false;
};

}  // namespace race_search

#endif
