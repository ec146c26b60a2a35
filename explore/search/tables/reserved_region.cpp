#include "explore/search/tables/reserved_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace race_search {

namespace {

std::size_t pageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::size_t machineBytes() {
  long const pages = sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<std::size_t>(pages) * pageBytes() : std::size_t{1} << 32;
}

}  // namespace

// Reserved, not committed: the system counts a page only once it is written. Small pages
// only, as a first write to a huge one would take two megabytes where a few lines are used.
ReservedRegion::ReservedRegion(std::size_t bytes, std::size_t unitBytes) {
  std::size_t units = std::max<std::size_t>(1, (bytes != 0 ? bytes : machineBytes()) / unitBytes);
  for (;; units = (units + 1) / 2) {
    void* const mapped = mmap(nullptr, units * unitBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) {
      start_ = static_cast<char*>(mapped);
      bytes_ = units * unitBytes;
      madvise(mapped, bytes_, MADV_NOHUGEPAGE);
      return;
    }
    if (units == 1) {
      throw std::bad_alloc();
    }
  }
}

ReservedRegion::~ReservedRegion() { munmap(start_, bytes_); }

// Only the pages that lie wholly within: a page that holds other bytes too may be in use.
void ReservedRegion::release(void* start, std::size_t bytes) {
  std::uintptr_t const page = pageBytes();
  auto const from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  std::uintptr_t const to = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
  if (from < to) {
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
}

}  // namespace race_search
