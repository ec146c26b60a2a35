/*
 * Finds the worker whose crash ended a run, gathers its place and cause from the program's tables,
 * and puts them into words.
 */
#include "explore/model/crash.h"

#include <tuple>

#include "explore/model/endless.h"

using race_simulation::CallKind;
using race_simulation::crashedWorker;
using race_simulation::WorkerPoint;
using race_simulation::World;
using race_worker_build::WorkerProgram;

namespace race_model {

// `runaway` takes no part: crashes alike in worker, line and text count as one in an ordered set
// or map.
bool CrashedWorker::operator<(CrashedWorker const& other) const {
  return std::tie(worker, line, what) < std::tie(other.worker, other.line, other.what);
}

CrashedWorker crashIn(World const& world, WorkerProgram const& program) {
  CrashedWorker crash;
  crash.worker = crashedWorker(world, program.tables());
  if (crash.worker != 0) {
    // Workers count from 1 and the array from 0; worker 0, no crash, must not get here.
    WorkerPoint const& at = program.tables().points.note(world.worker[crash.worker - 1]);
    crash.line = lineIn(world, crash.worker, program);
    crash.what = at.crash;
    crash.runaway = at.call == CallKind::runaway;
  }
  return crash;
}

std::string describeCrash(CrashedWorker const& crash) {
  return "worker " + std::to_string(crash.worker) + " crashes" +
         (crash.line > 0 ? " at line " + std::to_string(crash.line) : "") + ": " + crash.what;
}

}  // namespace race_model
