/*
 * Describes a run that can no longer go on. stuckWorkers reads each waiting worker's point from
 * the program's tables and has lockWaitedFor or workersWaitedFor word the reason; describeDeadlock
 * joins the entries into one sentence.
 */
#include "explore/model/deadlock.h"

using race_simulation::CallKind;
using race_simulation::ended;
using race_simulation::maxWorkers;
using race_simulation::notStarted;
using race_simulation::workerBit;
using race_simulation::WorkerPoint;
using race_simulation::World;
using race_worker_build::WorkerProgram;

namespace race_model {

std::string workersWaitedFor(unsigned workers) {
  std::vector<int> waited;
  for (int other = 1; other <= maxWorkers; ++other) {
    if ((workers & workerBit(other)) != 0) {
      waited.push_back(other);
    }
  }
  std::string text = waited.size() == 1 ? "worker " : "workers ";
  for (std::size_t i = 0; i < waited.size(); ++i) {
    // Commas between the numbers but "and" before the last: bits for 1, 2 and 3 give "workers 1, 2
    // and 3 to end".
    text += (i == 0 ? "" : i + 1 == waited.size() ? " and " : ", ") + std::to_string(waited[i]);
  }
  return text + " to end";
}

std::string lockWaitedFor(int worker, int holder, bool holderEnded) {
  // Checked first, so `holderEnded` has no say when a worker waits for its own lock.
  if (holder == worker) {
    return "the lock, which it holds itself";
  }
  std::string const held = "the lock, held by worker " + std::to_string(holder);
  return holderEnded ? held + ", which has ended" : held;
}

std::vector<StuckWorker> stuckWorkers(World const& world, WorkerProgram const& program) {
  std::vector<StuckWorker> stuck;
  for (int worker = 1; worker <= world.started; ++worker) {
    std::uint32_t const point = world.worker[worker - 1];
    if (point == ended || point == notStarted) {
      continue;
    }
    WorkerPoint const& at = program.tables().points.note(point);
    StuckWorker entry;
    entry.worker = worker;
    entry.line = program.lines().workerPlaceOf(at.frames).line;
    entry.call = at.call;
    entry.holder = world.lockHolder;
    entry.waitsFor = at.waitsFor;
    // A worker waiting at a lock needs a holder here: holders count from 1, and 0 would index
    // before the array.
    if (at.call == CallKind::lock) {
      entry.waitingFor =
          lockWaitedFor(worker, world.lockHolder, world.worker[world.lockHolder - 1] == ended);
    } else if (at.call == CallKind::wait) {
      // Only workers still to end are named, those not started included: a wait for 2 and 3 after
      // 2 has ended reads "worker 3 to end". The entry's `waitsFor` keeps the full set.
      unsigned running = 0;
      for (int other = 1; other <= maxWorkers; ++other) {
        if (world.worker[other - 1] != ended) {
          running |= workerBit(other);
        }
      }
      entry.waitingFor = workersWaitedFor(at.waitsFor & running);
    }
    stuck.push_back(entry);
  }
  return stuck;
}

std::string describeDeadlock(std::vector<StuckWorker> const& stuck) {
  std::string text;
  for (StuckWorker const& worker : stuck) {
    // The place is left out where the line is 0, not known.
    text += (text.empty() ? "" : "; ") + ("worker " + std::to_string(worker.worker)) + " waits" +
            (worker.line > 0 ? " at line " + std::to_string(worker.line) : "") + " for " +
            worker.waitingFor;
  }
  return text;
}

}  // namespace race_model
