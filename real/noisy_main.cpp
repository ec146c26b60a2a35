// race-demo-noisy [--seed N]: race-demo's own driver and workers on the noisy platform
// (platform_noisy.cpp). This entry reads the seed, then runs race-demo's driver; everything it
// writes to standard output is race-demo's. Without a seed it takes one from the clock and
// names it on standard error.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "common/clock_seed.h"
#include "common/whole_number.h"
#include "real/noise.h"
#include "src/driver.h"

using common::readWholeNumber;
using common::seedFromClock;
using real_programs::seedNoise;

int main(int argc, char** argv) {
  std::uint64_t seed = 0;
  if (argc == 3 && std::strcmp(argv[1], "--seed") == 0 &&
      readWholeNumber(argv[2], 0, 9999999999999999999ull, seed)) {
    seedNoise(seed);
  } else if (argc == 1) {
    seed = seedFromClock();
    std::cerr << "race-demo-noisy: seed " << seed << "\n";
    seedNoise(seed);
  } else {
    std::cerr << "usage: race-demo-noisy [--seed N]  (N: a whole number below 10^19)\n";
    return 2;
  }
  return raceDemo("race-demo-noisy");
}
