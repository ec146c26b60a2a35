// Reserved address space: as much as asked for, writable, and given back only where a whole
// page lies in what is given back, so that the bytes beside it, which may be in use, stay.
#include "explore/search/tables/reserved_region.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

using race_search::ReservedRegion;

namespace {

TEST(ReservedRegion, GivesBackOnlyThePagesWhollyInARange) {
  auto const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  ReservedRegion region(8 * page, page);
  ASSERT_EQ(8 * page, region.bytes());
  char* const start = region.start();
  std::memset(start, 'x', region.bytes());
  // From the middle of the second page to the middle of the sixth: pages three to five.
  ReservedRegion::release(start + page + page / 2, 4 * page);
  for (std::size_t at = 0; at < region.bytes(); ++at) {
    bool const released = at >= 2 * page && at < 5 * page;
    ASSERT_EQ(released ? '\0' : 'x', start[at])
        << "byte " << at << (released ? " lies in a page given back" : " was in use");
  }
  EXPECT_TRUE(region.holds(start + region.bytes() - 1));
  EXPECT_FALSE(region.holds(start + region.bytes()));
}

}  // namespace
