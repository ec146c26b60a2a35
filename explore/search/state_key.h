// A World packed into two words, for the table of states the search has met: 20 bits for
// each worker's point and the string's content, 16 for the file's variables, and the rest.
// A World whose numbers do not fit is refused rather than confused with another.
#ifndef RACE_EXPLORE_STATE_KEY_H
#define RACE_EXPLORE_STATE_KEY_H

#include <cstdint>
#include <stdexcept>

#include "byte_hash.h"
#include "world.h"

struct StateKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(StateKey const& other) const { return low == other.low && high == other.high; }
};

inline std::uint64_t keyField(std::uint64_t value, unsigned bits) {
  if (value >> bits != 0) {
    throw std::length_error("the exploration is too large: more than " +
                            std::to_string(std::uint64_t{1} << bits) +
                            " distinct points of one kind");
  }
  return value;
}

inline StateKey keyOf(World const& world) {
  StateKey key;
  key.low = keyField(world.worker[0], 20) | keyField(world.worker[1], 20) << 20 |
            keyField(world.worker[2], 20) << 40 | std::uint64_t{world.lastWorker} << 60 |
            std::uint64_t{world.lastWasSleep} << 63;
  key.high = keyField(world.worker[3], 20) | keyField(world.content, 20) << 20 |
             keyField(world.variables, 16) << 40 | std::uint64_t{world.started} << 56 |
             std::uint64_t{world.lockHolder} << 59;
  return key;
}

inline World worldOf(StateKey const& key) {
  World world;
  world.worker[0] = static_cast<std::uint32_t>(key.low & 0xFFFFF);
  world.worker[1] = static_cast<std::uint32_t>(key.low >> 20 & 0xFFFFF);
  world.worker[2] = static_cast<std::uint32_t>(key.low >> 40 & 0xFFFFF);
  world.lastWorker = static_cast<std::uint8_t>(key.low >> 60 & 7);
  world.lastWasSleep = (key.low >> 63) != 0;
  world.worker[3] = static_cast<std::uint32_t>(key.high & 0xFFFFF);
  world.content = static_cast<std::uint32_t>(key.high >> 20 & 0xFFFFF);
  world.variables = static_cast<std::uint32_t>(key.high >> 40 & 0xFFFF);
  world.started = static_cast<std::uint8_t>(key.high >> 56 & 7);
  world.lockHolder = static_cast<std::uint8_t>(key.high >> 59 & 7);
  return world;
}

// Both words mixed in full: the fields lie in a few bits of each, and a weak mix leaves the
// keys of neighbouring states in neighbouring slots, where the probes grow long.
inline std::uint64_t hashOf(StateKey const& key) {
  return mixWord(mixWord(key.low) ^ (key.high + 0x9E3779B97F4A7C15ull));
}

#endif
