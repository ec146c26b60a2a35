// What this process takes of memory, as Linux tells it in /proc/self/status: now (VmRSS) and
// at its most so far (VmHWM). 0 where it cannot be read.
#ifndef RACE_EXPLORE_PROCESS_MEMORY_H
#define RACE_EXPLORE_PROCESS_MEMORY_H

#include <cstddef>

namespace race_search {

std::size_t residentBytes();
std::size_t peakResidentBytes();

}  // namespace race_search

#endif
