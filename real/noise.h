// What race-demo-noisy's platform needs to know before the workers start: the seed of the
// generators that decide its noise.
#ifndef RACE_DEMO_NOISE_H
#define RACE_DEMO_NOISE_H

#include <cstdint>

namespace real_programs {

void seedNoise(std::uint64_t seed);

}  // namespace real_programs

#endif
