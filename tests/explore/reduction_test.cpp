// Code free of data races needs no choice where a worker lets go of the lock: what it does
// from there to its next point of choice touches nothing another worker can see. So the
// search that makes every unlock a choice as well finds the same blocks and deadlocks, each
// with the same fewest preemptions, in more states.
#include <gtest/gtest.h>

#include "explore/search/explore_testing.h"
#include "explore/search/explorer.h"
#include "tests/explore/support/fewest_preemptions.h"
#include "tests/explore/support/programs.h"
#include "tests/support/case_name.h"

using explore_test_support::blocksByPreemptions;
using explore_test_support::deadlocksByPreemptions;
using explore_test_support::raceDemoProgram;
using explore_test_support::variantProgram;
using race_search::Exploration;
using race_search::explore;
using race_search::ExploreOptions;
using race_search::ExploreTesting;
using race_worker_build::WorkerProgram;
using test_support::CaseName;

namespace {

struct RaceFree {
  char const* name;
  char const* file;  // a variant (programs.h); empty for race-demo's own workers
};

class ChoiceAtUnlock : public testing::TestWithParam<RaceFree> {};

TEST_P(ChoiceAtUnlock, ChangesNoBlockDeadlockOrFewestPreemptions) {
  std::string const file = GetParam().file;
  WorkerProgram const& program = file.empty() ? raceDemoProgram() : variantProgram(file);
  Exploration const reduced = explore(program);
  ExploreTesting testing;
  testing.chooseAtEveryUnlock = true;
  ExploreOptions finer;
  finer.testing = &testing;
  Exploration const everyUnlock = explore(program, finer);
  ASSERT_TRUE(reduced.everyAccessLocked) << "the file is meant to be free of data races";
  EXPECT_TRUE(reduced.dataRaces.empty());
  EXPECT_TRUE(everyUnlock.dataRaces.empty());
  EXPECT_EQ(blocksByPreemptions(everyUnlock), blocksByPreemptions(reduced));
  EXPECT_EQ(deadlocksByPreemptions(everyUnlock), deadlocksByPreemptions(reduced));
  EXPECT_GT(everyUnlock.states, reduced.states) << "every unlock a choice, yet no state more";
}

INSTANTIATE_TEST_SUITE_P(Files, ChoiceAtUnlock,
                         testing::Values(RaceFree{"RaceDemosOwn", ""},
                                         RaceFree{"TwoAppendsInAPass", "two_appends"},
                                         RaceFree{"TheLockHeldFromReadingToChange", "lock_held"},
                                         RaceFree{"TheLockLeftHeldOnOnePath", "lock_forgotten"},
                                         RaceFree{"AThirdWorkerStartedByWorker2", "third_worker"},
                                         RaceFree{"ACountOfPrintsInAVariable", "counts_prints"}),
                         CaseName());

}  // namespace
