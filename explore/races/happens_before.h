// Happens-before along one run, kept as what each worker, the lock and each atomic variable
// do not know yet of every worker's accesses to shared memory: an access races with an
// earlier one of another worker that its own worker does not know, where at least one of
// the two writes. Knowing is the C++ relation: a worker knows what it did itself, what a
// thread knew when it started this worker, what the last release of the lock knew once it
// takes the lock, and what a thread it waited for knew when it ended. What is not known is
// kept as ranges of bytes by region, kind and line, so that two runs that leave the same
// knowledge compare equal, and a search can take them as one state.
#ifndef RACE_EXPLORE_HAPPENS_BEFORE_H
#define RACE_EXPLORE_HAPPENS_BEFORE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "explore/simulation/platform_call.h"
#include "explore/simulation/shared_access.h"
#include "explore/simulation/world.h"

namespace races {

// One side of a data race: who, at which line of the worker file, read or wrote.
struct RaceAccess {
  int worker = 0;
  int line = 0;
  race_simulation::AccessKind kind = race_simulation::AccessKind::read;
  bool operator<(RaceAccess const& other) const {
    return std::tie(worker, line, kind) < std::tie(other.worker, other.line, other.kind);
  }
  bool operator==(RaceAccess const& other) const {
    return std::tie(worker, line, kind) == std::tie(other.worker, other.line, other.kind);
  }
};

// Two accesses that race, the lesser first.
struct RacePair {
  RaceAccess first;
  RaceAccess second;
  bool operator<(RacePair const& other) const {
    return std::tie(first, second) < std::tie(other.first, other.second);
  }
  bool operator==(RacePair const& other) const {
    return first == other.first && second == other.second;
  }
};

RacePair pairOf(RaceAccess one, RaceAccess other);

// The races of two steps that workers `one` and `other` can both begin from one state, made
// side by side: an access of each that conflict, where what each step did before its access
// touches nothing the other did before its own, so that each runs up to it as it does alone.
// Where both steps begin by taking the lock, `other` begins once `one` lets go of it.
std::vector<RacePair> racesSideBySide(int one, race_simulation::CallKind oneCall,
                                      race_simulation::StepEvents const& oneEvents, int other,
                                      race_simulation::CallKind otherCall,
                                      race_simulation::StepEvents const& otherEvents);

// Accesses of one worker that someone does not know yet.
struct Unknown {
  std::uint8_t region;
  race_simulation::AccessKind kind;
  int line;
  std::uint32_t begin;
  std::uint32_t end;
};

using UnknownSet = std::vector<Unknown>;  // sorted; ranges of one region, kind and line apart

// What one worker, the lock or an atomic variable does not know of each worker's accesses.
struct Knowledge {
  UnknownSet
      of[race_simulation::maxWorkers + 1];  // by worker; 0 is race-demo's driver, which makes none
};

class History {
 public:
  // What the driver's start of the workers, and what they did at once, leave.
  void applyStart(race_simulation::StepEvents const& events, std::vector<RacePair>& races);
  // Worker `worker`'s step, begun in `call` (with `waitedFor`, the workers a wait waited
  // for, as bits), then its events; each race met goes into `races`.
  void applyStep(int worker, race_simulation::CallKind call, unsigned waitedFor,
                 race_simulation::StepEvents const& events, std::vector<RacePair>& races);
  // The whole of it, the same for equal histories.
  std::string bytes() const;

 private:
  void apply(race_simulation::StepEvent const& event, std::vector<RacePair>& races);
  void accessed(race_simulation::StepEvent const& event, std::vector<RacePair>& races);
  void learn(int worker, Knowledge const& from);

  std::uint8_t started_ = 1;  // agents that exist, as bits: bit 0 the driver, bit w worker w
  Knowledge agent_[race_simulation::maxWorkers + 1];
  std::optional<Knowledge> lock_;                                        // none before a release
  std::map<std::pair<std::uint8_t, std::uint32_t>, Knowledge> atomics_;  // by region, offset
};

}  // namespace races

#endif
