// A run that never ends, told as a learner reads it: a cycle, where the workers that go on
// come back to a state they were in (a loop that takes and lets go of the lock for ever),
// or a runaway step, where a worker runs on without reaching a platform call (a spin on a
// flag that no step can change).
#ifndef RACE_EXPLORE_ENDLESS_H
#define RACE_EXPLORE_ENDLESS_H

#include <string>
#include <utility>
#include <vector>

#include "explore/simulation/world.h"
#include "explore/workers/worker_program.h"

namespace race_model {

struct EndlessRun {
  enum Kind { cycle, runaway };
  Kind kind = cycle;
  std::vector<std::pair<int, int>> workers;  // each that goes on, and its line (0: not known)
  bool operator<(EndlessRun const& other) const;
};

// Where worker `worker` of `world` stands: its line in the worker file, or 0.
int lineIn(race_simulation::World const& world, int worker,
           race_worker_build::WorkerProgram const& program);

// "cycle" or "runaway step", as JSON gives the kind.
char const* kindName(EndlessRun::Kind kind);

// "worker 1 goes round for ever from line 12" or "worker 2 runs on for ever at line 9
// without reaching a platform call"
std::string describeEndless(EndlessRun const& run);

}  // namespace race_model

#endif
