// The memory that worker code allocates while it runs, as the simulation's replacement of
// the global operator new sees it (simulated_platform.cpp). Between steps a worker may keep
// none but the shared string's characters: the state of a worker is its stack, the string
// and the file's variables, and memory of its own would lie outside them.
#ifndef RACE_EXPLORE_TRACKED_ALLOCATIONS_H
#define RACE_EXPLORE_TRACKED_ALLOCATIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace race_simulation {

struct TrackedAllocation {
  void* memory;
  std::size_t bytes;
  std::vector<std::uint64_t> frames;  // return addresses where it was allocated, innermost first
};

struct TrackedAllocations {
  bool recording = false;  // worker code is running, not the simulation's own
  std::vector<TrackedAllocation> live;
};

// The tracker of the simulation running on this thread, if any. A function, not an extern
// thread_local: the sanitizer builds reach another file's thread_local through a wrapper
// that gave a null address.
TrackedAllocations*& trackedAllocationsHere();

}  // namespace race_simulation

#endif
