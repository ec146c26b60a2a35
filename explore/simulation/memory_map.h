// Where a simulation's memory lies: the worker library, the string's characters, race-demo's
// driver's stack and each worker's stack lie at other addresses in every simulation. A word
// saved from a stack or the file's variables is written relative to the region it points
// into, with the region's number beside it, so that equal states of two simulations compare
// equal byte for byte, and a state saved in one can be put back in another.
#ifndef RACE_EXPLORE_MEMORY_MAP_H
#define RACE_EXPLORE_MEMORY_MAP_H

#include <cstdint>
#include <string>

#include "explore/simulation/worker_library.h"

namespace race_simulation {

namespace region {
enum : std::uint8_t {
  outside = 0,  // not an address of the simulation's own: kept as it is
  library = 1,
  characters = 2,  // the shared string's characters
  driverStack = 3,
  firstWorkerStack = 4,  // worker w's stack is region firstWorkerStack + w - 1
  count = 8
};
}  // namespace region

class MemoryMap {
 public:
  void set(int region, AddressRange range) { ranges_[region] = range; }
  AddressRange range(int region) const { return ranges_[region]; }
  // The region `word` points into, read as an address, or `outside`.
  int regionOf(std::uint64_t word) const;

  // Appends `count` words, each as 9 bytes: the word (or its offset in its region), then the
  // region's number.
  void write(std::uint64_t const* words, std::size_t count, std::string& out) const;
  // Reads `count` words written by write() back as this simulation's own.
  void read(char const* written, std::size_t count, std::uint64_t* words) const;

 private:
  AddressRange ranges_[region::count];
};

const std::size_t bytesPerWrittenWord = 9;

}  // namespace race_simulation

#endif
