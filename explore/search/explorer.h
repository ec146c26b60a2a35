// Exhaustive exploration of every interleaving of the two workers, by iterative preemption
// bounding: all schedules with no preemption first, then those with one, and so on, each
// bound searched depth first. A state that was already explored with no more preemptions is
// pruned, so the first time a block is printed is with the fewest preemptions that can print
// it. Branches are followed with the steps that earlier runs showed (step_memo.h); only to
// learn a step that no run has made yet is a branch reached by replaying its prefix in the
// simulation and run from there on the workers' own code.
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
  int maxPreemptions = -1;      // -1: no bound, explore everything
  bool pruneSeenStates = true;  // false only with a bound, to check the pruning
  bool takeKnownSteps = true;   // false to run every branch, to check the memo of steps
  std::function<void(ExploreProgress const&)> onProgress;  // called now and then
};

struct Exploration {
  std::size_t states = 0;         // distinct states (with pruning) or choice points visited
  std::size_t runs = 0;           // runs of the simulation
  std::size_t stepsFromMemo = 0;  // steps taken from what earlier runs showed, not run
  int maxPreemptions = -1;
  std::set<std::size_t> lengths;
  std::vector<CatalogueEntry> blocks;  // by length, then preemptions, then text
  double seconds = 0;
};

Exploration explore(ExploreOptions const& options = ExploreOptions());

// Whether the exploration found `block`.
bool isCatalogued(Exploration const& exploration, std::string const& block);

#endif
