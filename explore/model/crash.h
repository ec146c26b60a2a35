// A crash told as a learner reads it: the worker whose code ended the process, where in the
// worker file, and how ("SIGSEGV: address 0x0", "calls exit(3)").
#ifndef RACE_EXPLORE_CRASH_H
#define RACE_EXPLORE_CRASH_H

#include <string>

#include "explore/simulation/world.h"
#include "explore/workers/worker_program.h"

namespace race_model {

struct CrashedWorker {
  int worker = 0;
  int line = 0;  // 0 where the worker file's line is not known
  std::string what;
  bool runaway = false;  // the worker's step runs on for ever: no crash, a run that never ends
  bool operator<(CrashedWorker const& other) const;
};

// The worker of `world` whose crash ended the run; worker 0 where none crashed.
CrashedWorker crashIn(race_simulation::World const& world,
                      race_worker_build::WorkerProgram const& program);

// "worker 2 crashes at line 48: calls exit(3)"
std::string describeCrash(CrashedWorker const& crash);

}  // namespace race_model

#endif
