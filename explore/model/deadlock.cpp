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

namespace {

std::string workersWaitedFor(WorkerPoint const& at, World const& world) {
  std::vector<int> waited;
  for (int other = 1; other <= maxWorkers; ++other) {
    if ((at.waitsFor & workerBit(other)) != 0 && world.worker[other - 1] != ended) {
      waited.push_back(other);
    }
  }
  std::string text = waited.size() == 1 ? "worker " : "workers ";
  for (std::size_t i = 0; i < waited.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == waited.size() ? " and " : ", ") + std::to_string(waited[i]);
  }
  return text + " to end";
}

std::string lockHeldBy(int holder, int worker, World const& world) {
  if (holder == worker) {
    return "the lock, which it holds itself";
  }
  std::string const held = "the lock, held by worker " + std::to_string(holder);
  return world.worker[holder - 1] == ended ? held + ", which has ended" : held;
}

}  // namespace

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
    if (at.call == CallKind::lock) {
      entry.waitingFor = lockHeldBy(world.lockHolder, worker, world);
    } else if (at.call == CallKind::wait) {
      entry.waitingFor = workersWaitedFor(at, world);
    }
    stuck.push_back(entry);
  }
  return stuck;
}

std::string describeDeadlock(std::vector<StuckWorker> const& stuck) {
  std::string text;
  for (StuckWorker const& worker : stuck) {
    text += (text.empty() ? "" : "; ") + ("worker " + std::to_string(worker.worker)) + " waits" +
            (worker.line > 0 ? " at line " + std::to_string(worker.line) : "") + " for " +
            worker.waitingFor;
  }
  return text;
}

}  // namespace race_model
