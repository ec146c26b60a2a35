// What a search found, each with the fewest preemptions it found it with: the blocks by
// their text, the deadlocks by who waits for what (deadlockSignature).
#ifndef RACE_EXPLORE_TEST_FEWEST_PREEMPTIONS_H
#define RACE_EXPLORE_TEST_FEWEST_PREEMPTIONS_H

#include <map>
#include <string>

#include "explore/search/explorer.h"
#include "tests/explore/support/every_schedule.h"

namespace explore_test_support {

inline std::map<std::string, int> blocksByPreemptions(race_search::Exploration const& exploration) {
  std::map<std::string, int> blocks;
  for (race_search::CatalogueEntry const& entry : exploration.blocks) {
    blocks[entry.block] = entry.minPreemptions;
  }
  return blocks;
}

// Deadlocks that differ only in the lines their workers wait at are one.
inline std::map<std::string, int> deadlocksByPreemptions(
    race_search::Exploration const& exploration) {
  std::map<std::string, int> deadlocks;
  for (race_search::DeadlockEntry const& entry : exploration.deadlocks) {
    std::string const signature = deadlockSignature(entry.workers);
    auto const found = deadlocks.find(signature);
    if (found == deadlocks.end() || entry.minPreemptions < found->second) {
      deadlocks[signature] = entry.minPreemptions;
    }
  }
  return deadlocks;
}

}  // namespace explore_test_support

#endif
