/*
 * Names access kinds, compares step events and stores the address ranges that covers() tests.
 */
#include "explore/simulation/shared_access.h"

#include <tuple>

namespace race_simulation {

char const* accessName(AccessKind kind) { return kind == AccessKind::write ? "write" : "read"; }

bool StepEvent::operator==(StepEvent const& other) const {
  // Takes in every field, so events that differ in their line alone are unequal.
  return std::tie(type, worker, kind, region, started, acquires, releases, updates, begin, end,
                  line) == std::tie(other.type, other.worker, other.kind, other.region,
                                    other.started, other.acquires, other.releases, other.updates,
                                    other.begin, other.end, other.line);
}

void AccessRecorder::setRanges(std::uintptr_t const* begins, std::uintptr_t const* ends,
                               int count) {
  // Keeps the first maxRanges at most, so a count of 10 stays inside the arrays of 8.
  count_ = count < maxRanges ? count : maxRanges;
  for (int i = 0; i < count_; ++i) {
    begin_[i] = begins[i];
    end_[i] = ends[i];
  }
}

}  // namespace race_simulation
