// A reference catalogue that shares nothing with the search: every schedule of a worker file
// is run from the start, by race-demo-gated built from the file, several runs at once,
// on real threads that take turns as the schedule says. No state is kept between runs and
// none is compared: after each run, each choice it made by default is made otherwise in a
// run of its own, until every schedule has been run.
#ifndef RACE_EXPLORE_TEST_EVERY_SCHEDULE_H
#define RACE_EXPLORE_TEST_EVERY_SCHEDULE_H

#include <map>
#include <string>
#include <vector>

#include "explore/model/deadlock.h"

namespace explore_test_support {

struct ReferenceCatalogue {
  std::map<std::string, int> blocks;     // each block printed, with the fewest preemptions
  std::map<std::string, int> deadlocks;  // each deadlock by deadlockSignature, likewise
  std::size_t runs = 0;
  std::string failure;  // why the enumeration stopped short, if it did
};

// Runs every schedule of `gated`, at most `mostRuns` of them.
ReferenceCatalogue everyScheduleOnRealThreads(std::string const& gated, std::size_t mostRuns);

// Who is stuck, and on what, without lines: "1 waits to lock, held by 2; 2 ...".
std::string deadlockSignature(std::vector<race_model::StuckWorker> const& stuck);

}  // namespace explore_test_support

#endif
