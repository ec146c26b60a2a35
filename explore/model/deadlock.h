// A deadlock told as a learner reads it: each worker that can never go on, where in the
// worker file it waits and for what.
#ifndef RACE_EXPLORE_DEADLOCK_H
#define RACE_EXPLORE_DEADLOCK_H

#include <string>
#include <vector>

#include "explore/simulation/world.h"
#include "explore/workers/worker_program.h"

namespace race_model {

struct StuckWorker {
  int worker = 0;
  int line = 0;            // where in the worker file it waits; 0 where that is not known
  std::string waitingFor;  // "the lock, held by worker 2"
  race_simulation::CallKind call =
      race_simulation::CallKind::lock;  // it waits to take the lock, or for threads to end
  int holder = 0;                       // the lock's holder
  unsigned waitsFor = 0;                // for CallKind::wait, the workers it waits for, as bits
};

// Every worker of `world` that has started and not ended, and what it waits for.
std::vector<StuckWorker> stuckWorkers(race_simulation::World const& world,
                                      race_worker_build::WorkerProgram const& program);

// What a stuck worker waits for, in a deadlock's words: "the lock, held by worker 2" (with
// ", which has ended" when it has) or "the lock, which it holds itself"; "worker 2 to end" or
// "workers 2 and 3 to end" for the workers of `workers`, given as bits.
std::string lockWaitedFor(int worker, int holder, bool holderEnded);
std::string workersWaitedFor(unsigned workers);

// "worker 1 waits at line 30 for the lock, held by worker 2; worker 2 ..."
std::string describeDeadlock(std::vector<StuckWorker> const& stuck);

}  // namespace race_model

#endif
