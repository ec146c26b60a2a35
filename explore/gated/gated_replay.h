// A schedule replayed on real threads: race-demo-gated runs race-demo's driver and workers
// on OS threads that take turns as the schedule says, and its account of each step is read
// back into the same trace as the simulation's replay gives.
#ifndef RACE_EXPLORE_GATED_REPLAY_H
#define RACE_EXPLORE_GATED_REPLAY_H

#include <string>

#include "replay.h"

// The run of a schedule as a user wrote it, made by `program` (race-demo-gated), and whether
// it printed what the simulation prints. False, with what to tell the user in `error`, when
// the schedule is malformed or longer than its run (`usageError` set), or when the program
// failed or wrote what it cannot.
bool replayOnRealThreads(std::string const& written, std::string const& program, Replay& result,
                         std::string& error, bool& usageError);

#endif
