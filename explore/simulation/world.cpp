/*
 * Compares Worlds and reads from one who can move next or how the run stands. Workers are numbered
 * from 1 but stored from index 0, and a point's number leads through the tables to the call that
 * worker is suspended in. An empty set of enabled workers can mean a normal end, a crash or a
 * deadlock, which allEnded and crashedWorker tell apart.
 */
#include "explore/simulation/world.h"

namespace race_simulation {

ProgramTables::ProgramTables() {
  // Reserved first, in this order, so that their numbers are the constants above.
  points.intern("not started", WorkerPoint());
  points.intern("ended", WorkerPoint());
  texts.intern("");
}

bool World::operator==(World const& other) const {
  for (int i = 0; i < maxWorkers; ++i) {
    if (worker[i] != other.worker[i]) {
      return false;
    }
  }
  return content == other.content && variables == other.variables && started == other.started &&
         lockHolder == other.lockHolder && lastWorker == other.lastWorker &&
         lastWasSleep == other.lastWasSleep;
}

int crashedWorker(World const& world, ProgramTables const& tables) {
  for (int w = 1; w <= world.started; ++w) {
    std::uint32_t const point = world.worker[w - 1];
    if (point != notStarted && point != ended && endsTheRun(tables.points.note(point).call)) {
      return w;
    }
  }
  return 0;
}

unsigned enabledWorkers(World const& world, ProgramTables const& tables) {
  unsigned enabled = 0;
  for (int w = 1; w <= world.started; ++w) {
    std::uint32_t const point = world.worker[w - 1];
    if (point == notStarted || point == ended) {
      continue;
    }
    WorkerPoint const& at = tables.points.note(point);
    bool can = true;
    if (endsTheRun(at.call)) {
      // Drops bits already gathered: if worker 1 could go on but worker 2 crashed, the result is
      // 0, not 1.
      return 0;  // the process is gone, or will never go on
    }
    if (at.call == CallKind::lock) {
      can = world.lockHolder == 0;
    } else if (at.call == CallKind::wait) {
      // Runs past the started workers too, so waiting for one not yet started blocks. With
      // waitsFor 6, workers 2 and 3 must both have ended.
      for (int other = 1; other <= maxWorkers; ++other) {
        if ((at.waitsFor & workerBit(other)) != 0 && world.worker[other - 1] != ended) {
          can = false;
        }
      }
    }
    if (can) {
      enabled |= workerBit(w);
    }
  }
  return enabled;
}

bool allEnded(World const& world) {
  // True when none has started.
  for (int w = 1; w <= world.started; ++w) {
    if (world.worker[w - 1] != ended) {
      return false;
    }
  }
  return true;
}

}  // namespace race_simulation
