// The seed a run of noise takes when none is given: from the wall clock, so that two runs
// started apart get different seeds, and below 10^9, so that it is short to write down and
// give back with --seed.
#ifndef RACE_DEMO_CLOCK_SEED_H
#define RACE_DEMO_CLOCK_SEED_H

#include <chrono>
#include <cstdint>

namespace common {

inline std::uint64_t seedFromClock() {
  auto const now = std::chrono::system_clock::now().time_since_epoch().count();
  return static_cast<std::uint64_t>(now) % 1000000000;
}

}  // namespace common

#endif
