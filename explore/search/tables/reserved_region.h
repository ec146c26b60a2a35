// Address space for arrays that grow in place: one mapping, of which the system gives a page
// only when it is first written. So room that is not used costs nothing, and an array that
// grows never moves, nor leaves its old memory behind in the allocator.
#ifndef RACE_EXPLORE_RESERVED_REGION_H
#define RACE_EXPLORE_RESERVED_REGION_H

#include <cstddef>

namespace race_search {

class ReservedRegion {
 public:
  // Room for a whole number of units: `bytes` (0: as much as the machine's memory), or less
  // where the system will not map so much, but at least one unit.
  ReservedRegion(std::size_t bytes, std::size_t unitBytes);
  ~ReservedRegion();
  ReservedRegion(ReservedRegion const&) = delete;
  ReservedRegion& operator=(ReservedRegion const&) = delete;

  char* start() const { return start_; }
  std::size_t bytes() const { return bytes_; }
  bool holds(void const* address) const {
    return address >= start_ && static_cast<char const*>(address) < start_ + bytes_;
  }
  // Gives back the pages that lie wholly in the `bytes` from `start`: they read as zeros if
  // used again.
  static void release(void* start, std::size_t bytes);

 private:
  char* start_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace race_search

#endif
