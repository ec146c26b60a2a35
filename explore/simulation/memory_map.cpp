/*
 * Rewrites words as 9-byte records of an offset and a region number, and turns such records back
 * into words. write() finds the region through regionOf() and subtracts its begin; read() adds the
 * begin that its own map holds for that number, so a state can move between two maps that number
 * their regions alike.
 */
#include "explore/simulation/memory_map.h"

#include <cstring>

#include "explore/simulation/sanitizer_fibers.h"

namespace race_simulation {

int MemoryMap::regionOf(std::uint64_t word) const {
  for (int at = 1; at < region::count; ++at) {
    if (ranges_[at].holds(word)) {
      return at;
    }
  }
  return region::outside;
}

RACE_NOT_SANITIZED void MemoryMap::write(std::uint64_t const* words, std::size_t count,
                                         std::string& out) const {
  std::size_t const at = out.size();
  out.resize(at + count * bytesPerWrittenWord);
  char* place = &out[at];
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t word = words[i];
    auto const in = static_cast<std::uint8_t>(regionOf(word));
    // With region 4 beginning at 0x7000, the word 0x7010 becomes 0x10 followed by the byte 4.
    if (in != region::outside) {
      word -= ranges_[in].begin;
    }
    std::memcpy(place, &word, 8);
    place[8] = static_cast<char>(in);
    place += bytesPerWrittenWord;
  }
}

RACE_NOT_SANITIZED void MemoryMap::read(char const* written, std::size_t count,
                                        std::uint64_t* words) const {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t word;
    std::memcpy(&word, written + i * bytesPerWrittenWord, 8);
    auto const in = static_cast<std::uint8_t>(written[i * bytesPerWrittenWord + 8]);
    words[i] = in == region::outside ? word : word + ranges_[in].begin;
  }
}

}  // namespace race_simulation
