// A schedule replayed on real threads: race-demo-gated, built from the same worker file,
// runs race-demo's driver and the workers on OS threads that take turns as the schedule
// says, and its account of each step is read back into the same trace as the simulation's
// replay gives, to tell whether the real threads did exactly what the simulation does.
#ifndef RACE_EXPLORE_GATED_REPLAY_H
#define RACE_EXPLORE_GATED_REPLAY_H

#include <string>

#include "explore/replay/replay.h"

namespace race_gated {

// The run of a schedule as a user wrote it, made by `gated` (race-demo-gated built from
// `program`'s file), and whether it did what the simulation does. False, with what to tell
// the user in `error`, when the schedule is malformed or cannot be followed (`usageError`
// set), or when the program failed or wrote what it cannot.
bool replayOnRealThreads(race_worker_build::WorkerProgram const& program, std::string const& gated,
                         std::string const& written, race_replay::Replay& result,
                         std::string& error, bool& usageError);

// Whether two replays made the same steps with the same effects and the same end.
bool sameRun(race_replay::Replay const& simulated, race_replay::Replay const& real);

}  // namespace race_gated

#endif
