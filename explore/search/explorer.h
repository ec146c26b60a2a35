// Every interleaving of a worker file's workers, explored to the end: every block they can
// print and every deadlock they can reach, each with the fewest preemptions that reach it
// and a schedule that does. The search goes by preemption bound, as CHESS does: all
// schedules with no preemption first, then with one, and so on; within a bound, by the
// number of choices. A state met before is not explored again; two states are one only if
// every worker's saved stack and call, the string's content, the file's variables, the
// lock's holder, who has started and who made the last step are equal (world.h). Nor is a
// state whose world (all of that but who went last) was reached with fewer preemptions:
// from one world a schedule takes at most one preemption more for another worker last. Each
// block's schedule is chosen the same way whatever order the search met the states in:
// fewest preemptions, then fewest choices, then the least of a digest of the choices. The
// search runs on several threads, and its result is the same for any number of them.
#ifndef RACE_EXPLORE_EXPLORER_H
#define RACE_EXPLORE_EXPLORER_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "explore/model/crash.h"
#include "explore/model/deadlock.h"
#include "explore/model/endless.h"
#include "explore/model/pieces.h"
#include "explore/model/schedule.h"
#include "explore/races/race_search.h"
#include "explore/workers/worker_program.h"

namespace race_search {

struct ExploreTesting;

struct CatalogueEntry {
  std::string block;
  int minPreemptions = 0;
  race_model::Choices schedule;  // a schedule that prints the block with that many preemptions
};

struct DeadlockEntry {
  std::vector<race_model::StuckWorker> workers;
  int minPreemptions = 0;
  race_model::Choices schedule;
};

struct CrashEntry {
  race_model::CrashedWorker crash;
  int minPreemptions = 0;
  race_model::Choices schedule;
};

struct EndlessEntry {
  race_model::EndlessRun run;
  int minPreemptions = 0;
  race_model::Choices
      schedule;  // to a state of the cycle and once round it, or to the runaway step
};

struct ExploreProgress {
  std::size_t states;
  std::size_t steps;  // made by the simulation or taken from what it showed
  int bound;          // the preemption bound being searched
  std::size_t bytes;  // what the tables of states and steps take
};

struct ExploreOptions {
  int maxPreemptions = -1;  // -1: no bound, explore everything
  // The search stops, between two of its levels, once the process takes more memory than
  // this (0: no budget), or once `stop` is set; what it proved is in the Exploration.
  std::size_t memoryBudget = 0;
  std::atomic<bool> const* stop = nullptr;
  unsigned threads = 0;                                    // 0: one for each core
  std::function<void(ExploreProgress const&)> onProgress;  // called now and then, by one thread
  ExploreTesting const* testing = nullptr;                 // explore_testing.h; null: as ever
};

struct Exploration {
  std::size_t states = 0;
  std::size_t stepsRun = 0;       // steps the simulation made
  std::size_t stepsFromMemo = 0;  // steps taken from what earlier steps showed
  int maxPreemptions = -1;
  int workers = 0;  // the most workers that ran at once
  std::set<std::size_t> lengths;
  std::vector<CatalogueEntry> blocks;         // by length, then preemptions, then text
  std::vector<DeadlockEntry> deadlocks;       // by preemptions, then where the workers wait
  std::vector<CrashEntry> crashes;            // by preemptions, then worker, line and what
  std::vector<EndlessEntry> endless;          // by preemptions, then kind and workers
  std::vector<race_model::TextPiece> pieces;  // the texts the workers put in and append
  // Every worker took the lock for each access to shared memory: then no data race can
  // happen, and no search for them is made.
  bool everyAccessLocked = true;
  std::vector<races::DataRaceEntry> dataRaces;  // by preemptions, then accesses
  // Where a data race can happen, the catalogue is of the program with each step between
  // two points of choice run whole, not of what the real program may print.
  bool stepsRunWhole() const { return !dataRaces.empty(); }
  // Where the search stopped before its end: why, and the largest preemption bound up to
  // which the catalogue is complete (-1: none); every entry listed is one the program can
  // reach, with its fewest preemptions, but entries past that bound may be missing.
  enum class Stop { none, memory, interrupted };
  Stop stopped = Stop::none;
  int completeUpToPreemptions = -1;
  // The states whose choices the search had still to follow when it stopped: how much was
  // left, at the least.
  std::size_t choicesLeft = 0;
  double seconds = 0;
  unsigned threads = 1;        // that searched
  std::size_t tableBytes = 0;  // what the tables of states and steps took at the end
  std::size_t peakBytes = 0;   // the most memory the process had taken when it ended
};

// Throws Refusal when the workers do what the simulation cannot follow, InternalError when a
// step made again comes out otherwise than it did.
Exploration explore(race_worker_build::WorkerProgram const& program,
                    ExploreOptions const& options = {});

// Whether the exploration found `block`.
bool isCatalogued(Exploration const& exploration, std::string const& block);

}  // namespace race_search

#endif
