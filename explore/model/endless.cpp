/*
 * Orders runs that never end by kind and then workers, and words them for a reader. A worker's
 * line comes from the point the world holds for it, through that point's frames.
 */
#include "explore/model/endless.h"

#include <tuple>

using race_simulation::ended;
using race_simulation::notStarted;
using race_simulation::World;
using race_worker_build::WorkerProgram;

namespace race_model {

bool EndlessRun::operator<(EndlessRun const& other) const {
  return std::tie(kind, workers) < std::tie(other.kind, other.workers);
}

int lineIn(World const& world, int worker, WorkerProgram const& program) {
  std::uint32_t const point = world.worker[worker - 1];
  // Neither value is a point to look up, so 0 comes back before the tables are read.
  if (point == notStarted || point == ended) {
    return 0;
  }
  return program.lines().workerPlaceOf(program.tables().points.note(point).frames).line;
}

char const* kindName(EndlessRun::Kind kind) {
  return kind == EndlessRun::cycle ? "cycle" : "runaway step";
}

std::string describeEndless(EndlessRun const& run) {
  std::string text;
  for (auto const& [worker, line] : run.workers) {
    std::string const at = line > 0 ? " at line " + std::to_string(line) : "";
    text += (text.empty() ? "" : "; ") + ("worker " + std::to_string(worker)) +
            (run.kind == EndlessRun::cycle
                 ? " goes round for ever" + (line > 0 ? " from line " + std::to_string(line) : "")
                 : " runs on for ever" + at + " without reaching a platform call");
  }
  return text + ": the program never ends";
}

}  // namespace race_model
