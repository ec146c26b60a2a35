// Exhaustive exploration of every interleaving of the two workers, by iterative preemption
// bounding: all schedules with no preemption first, then those with one, and so on, each
// bound searched depth first. Each branch is reached by replaying its prefix in a fresh
// simulation, and a state that was already explored with no more preemptions is pruned, so
// the first time a block is printed is with the fewest preemptions that can print it. A
// branch whose first step is known (step_memo.h) to lead to an explored state is not run.
#ifndef RACE_EXPLORE_EXPLORER_H
#define RACE_EXPLORE_EXPLORER_H

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "schedule.h"

struct CatalogueEntry {
  std::string block;
  int minPreemptions = 0;
  Choices schedule;  // one schedule that prints the block with that many preemptions
};

struct ExploreProgress {
  std::size_t runs;
  std::size_t states;
  int bound;  // the preemption bound being searched
};

struct ExploreOptions {
  int maxPreemptions = -1;         // -1: no bound, explore everything
  bool pruneSeenStates = true;     // false only with a bound, to check the pruning
  bool spareKnownBranches = true;  // false to check the sparing (see step_memo.h)
  std::function<void(ExploreProgress const&)> onProgress;  // called now and then
};

struct Exploration {
  std::size_t states = 0;  // distinct states (with pruning) or choice points visited
  std::size_t runs = 0;
  std::size_t branchesSpared = 0;  // not run: their first step was known to lead to a seen state
  int maxPreemptions = -1;
  std::set<std::size_t> lengths;
  std::vector<CatalogueEntry> blocks;  // by length, then preemptions, then text
  double seconds = 0;
};

Exploration explore(ExploreOptions const& options = ExploreOptions());

// Whether the exploration found `block`.
bool isCatalogued(Exploration const& exploration, std::string const& block);

#endif
