// What a search found, each with the fewest preemptions it found it with: the blocks by
// their text, the deadlocks by who waits for what (deadlockSignature).
#ifndef RACE_EXPLORE_TEST_FEWEST_PREEMPTIONS_H
#define RACE_EXPLORE_TEST_FEWEST_PREEMPTIONS_H

#include <map>
#include <string>

#include "explore/search/explorer.h"
#include "tests/explore/support/every_schedule.h"

inline std::map<std::string, int> blocksByPreemptions(Exploration const& exploration) {
  std::map<std::string, int> blocks;
  for (CatalogueEntry const& entry : exploration.blocks) {
    blocks[entry.block] = entry.minPreemptions;
  }
  return blocks;
}

// Deadlocks that differ only in the lines their workers wait at are one.
inline std::map<std::string, int> deadlocksByPreemptions(Exploration const& exploration) {
  std::map<std::string, int> deadlocks;
  for (DeadlockEntry const& entry : exploration.deadlocks) {
    std::string const signature = deadlockSignature(entry.workers);
    auto const found = deadlocks.find(signature);
    if (found == deadlocks.end() || entry.minPreemptions < found->second) {
      deadlocks[signature] = entry.minPreemptions;
    }
  }
  return deadlocks;
}

#endif
