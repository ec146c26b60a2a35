// What race-explore tells the learner it cannot do with their worker file: a file that does
// not build, or code that does what the simulation cannot follow exactly. The learner can
// change the file (exit status 2). And a fault of race-explore's own, found by a check that
// must never fail (exit status 1): never a catalogue after either.
#ifndef RACE_EXPLORE_REFUSAL_H
#define RACE_EXPLORE_REFUSAL_H

#include <stdexcept>
#include <string>

namespace race_simulation {

struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct InternalError : std::logic_error {
  explicit InternalError(std::string const& what) : std::logic_error("internal error: " + what) {}
};

}  // namespace race_simulation

#endif
