// The search for data races: every state the workers can reach, each with the happens-before
// history of the run that reached it, by fewest preemptions first. Each pair of racing
// accesses is given once, with the fewest preemptions of a schedule that reaches both and
// one such schedule. A run's history is part of its state, so that a state met again by
// another run is taken as the same only where it would race in the same ways: no race any
// run reaches is lost, and each one given is met in a run of the program.
#ifndef RACE_EXPLORE_RACE_SEARCH_H
#define RACE_EXPLORE_RACE_SEARCH_H

#include <cstddef>
#include <vector>

#include "explore/model/schedule.h"
#include "explore/races/happens_before.h"
#include "explore/workers/worker_program.h"

namespace races {

struct DataRaceEntry {
  RacePair accesses;
  int minPreemptions = 0;
  race_model::Choices schedule;  // reaches both accesses with that many preemptions
};

struct RaceSearch {
  std::vector<DataRaceEntry> races;  // by preemptions, then accesses
};

// `maxPreemptions`: -1 for every schedule.
RaceSearch findDataRaces(race_worker_build::WorkerProgram const& program, int maxPreemptions);

}  // namespace races

#endif
