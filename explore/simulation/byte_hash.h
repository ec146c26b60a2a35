// A fast 64-bit hash of a byte string, for the tables that number the states the search
// meets. Equal strings hash alike; the tables compare the strings themselves as well, so a
// collision costs a comparison, never a merged state.
#ifndef RACE_EXPLORE_BYTE_HASH_H
#define RACE_EXPLORE_BYTE_HASH_H

#include <cstdint>
#include <cstring>
#include <string_view>

namespace race_simulation {

inline std::uint64_t mixWord(std::uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

inline std::uint64_t hashBytes(std::string_view bytes) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = mixWord(h ^ word) + 0x9E3779B97F4A7C15ull;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  return mixWord(h ^ tail ^ (std::uint64_t{bytes.size() - i} << 56));
}

}  // namespace race_simulation

#endif
