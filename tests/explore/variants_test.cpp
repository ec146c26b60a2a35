// Worker files that a learner might write, each built as `race-explore --workers` builds it:
// the search must find exactly the blocks and deadlocks, with the fewest preemptions, that
// running every schedule of the same file on real threads finds; and what it cannot follow
// it refuses, saying what and where.
#include <gtest/gtest.h>

#include "explore/model/schedule.h"
#include "explore/replay/replay.h"
#include "explore/search/explorer.h"
#include "explore/simulation/refusal.h"
#include "tests/explore/support/every_schedule.h"
#include "tests/explore/support/fewest_preemptions.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using explore_test_support::blocksByPreemptions;
using explore_test_support::deadlocksByPreemptions;
using explore_test_support::everyScheduleOnRealThreads;
using explore_test_support::fileWithChanges;
using explore_test_support::lineHolding;
using explore_test_support::raceDemoProgram;
using explore_test_support::ReferenceCatalogue;
using explore_test_support::TempFolder;
using explore_test_support::variantPath;
using explore_test_support::variantProgram;
using race_model::Choices;
using race_model::formatSchedule;
using race_model::parseSchedule;
using race_replay::Replay;
using race_replay::replay;
using race_replay::TraceStep;
using race_search::CatalogueEntry;
using race_search::Exploration;
using race_search::explore;
using race_simulation::Refusal;
using race_worker_build::RealProgram;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;
using test_support::CaseName;

namespace {

bool parseScheduleText(std::string const& text, Choices& choices) {
  std::string error;
  std::size_t length = 0;
  return parseSchedule(text, choices, error, length);
}

struct Variant {
  char const* name;
  char const* file;  // a variant's name, as variantProgram takes it
  std::size_t mostSchedules;
};

class VariantSearch : public testing::TestWithParam<Variant> {};

TEST_P(VariantSearch, FindsWhatRunningEveryScheduleOnRealThreadsFinds) {
  WorkerProgram const& program = variantProgram(GetParam().file);
  Exploration const found = explore(program);
  ReferenceCatalogue const reference =
      everyScheduleOnRealThreads(program.realProgram(RealProgram::gated), GetParam().mostSchedules);
  ASSERT_TRUE(reference.failure.empty()) << reference.failure;
  EXPECT_EQ(reference.blocks, blocksByPreemptions(found)) << reference.runs << " schedules run";
  EXPECT_EQ(reference.deadlocks, deadlocksByPreemptions(found))
      << reference.runs << " schedules run";
}

INSTANTIATE_TEST_SUITE_P(
    Files, VariantSearch,
    testing::Values(Variant{"RaceDemosOwnWithTwoPasses", "race_demo", 5000},
                    Variant{"TwoAppendsInAPass", "two_appends", 5000},
                    Variant{"TheLockHeldFromReadingToChange", "lock_held", 5000},
                    Variant{"TheLockLeftHeldOnOnePath", "lock_forgotten", 5000},
                    Variant{"AThirdWorkerStartedByWorker2", "third_worker", 20000},
                    Variant{"ACountOfPrintsInAVariable", "counts_prints", 5000}),
    CaseName());

// At race-demo's own 25 passes and 70 characters, two appends a pass can print 110 distinct
// blocks: the count found outside race-explore when its search was seen to miss 24 of them.
TEST(TwoAppends, AtTwentyFivePassesPrintsAHundredAndTenBlocks) {
  TempFolder folder;
  std::string const file = folder.write(
      "two_appends.cpp", fileWithChanges(variantPath("two_appends"),
                                         {{"passesPerWorker = 1;", "passesPerWorker = 25;"},
                                          {"printThreshold = 40;", "printThreshold = 70;"}}));
  Exploration const found = explore(WorkerProgram(workerFileAt(file)));
  EXPECT_EQ(110u, found.blocks.size());
}

// The lock held from the reading to the change: only blocks of a heading and three additions,
// and no reading acted on stale.
TEST(LockHeld, PrintsOnlyWholeBlocksOfEightyCharacters) {
  Exploration const found = explore(variantProgram("lock_held"));
  ASSERT_FALSE(found.blocks.empty());
  for (CatalogueEntry const& entry : found.blocks) {
    EXPECT_EQ(80u, entry.block.size()) << entry.block;
  }
  EXPECT_TRUE(found.deadlocks.empty());
}

// Holding the lock from the reading to the change, a worker decides on the string as it finds
// it: no step acts on a stale reading, in any schedule, though a worker's last pure reading
// (its check for an empty string) may long be out of date; race-demo's own workers do.
TEST(LockHeld, NoStepActsOnAStaleReading) {
  WorkerProgram const lesson(workerFileAt(std::string(RACE_SOURCE_DIR) + "/lessons/lock-held.cpp"));
  std::vector<Choices> schedules;
  for (CatalogueEntry const& entry : explore(lesson).blocks) {
    schedules.push_back(entry.schedule);
  }
  // Worker 2 checks for an empty string, worker 1 prints and starts afresh, then worker 2
  // appends: on what it finds then, not on the 80 it saw.
  Choices taken;
  ASSERT_TRUE(parseScheduleText("1*5 2 1 2", taken));
  schedules.push_back(taken);
  for (Choices const& schedule : schedules) {
    Replay const run = replay(lesson, schedule);
    ASSERT_GE(run.choicePoints, schedule.size()) << formatSchedule(schedule);
    for (TraceStep const& step : run.trace) {
      EXPECT_FALSE(step.actsOnStaleReading)
          << "step " << step.number << " of \"" << formatSchedule(schedule) << "\": " << step.note;
    }
  }
  Choices race;
  ASSERT_TRUE(parseScheduleText("1*8 2*5 1", race));
  bool stale = false;
  for (TraceStep const& step : replay(raceDemoProgram(), race).trace) {
    stale = stale || step.actsOnStaleReading;
  }
  EXPECT_TRUE(stale) << "race-demo's own workers act on a stale reading in \"1*8 2*5 1\"";
}

struct Refused {
  char const* name;
  char const* file;
  char const* says;
  char const* atLineWith;  // the line the message names holds this; "" for none
};

class RefusedVariant : public testing::TestWithParam<Refused> {};

TEST_P(RefusedVariant, IsRefusedSayingWhatAndWhere) {
  Refused const& refused = GetParam();
  try {
    explore(variantProgram(refused.file));
    FAIL() << "explored without a refusal";
  } catch (Refusal const& refusal) {
    std::string const what = refusal.what();
    EXPECT_NE(std::string::npos, what.find(refused.says)) << what;
    if (refused.atLineWith[0] != '\0') {
      int const line = lineHolding(variantPath(refused.file), refused.atLineWith);
      ASSERT_NE(0, line);
      EXPECT_NE(std::string::npos, what.find("at line " + std::to_string(line))) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedVariant,
    testing::Values(Refused{"KeepsMemoryOfItsOwn", "keeps_memory", "keeps memory that it allocated",
                            "history += additionText;"},
                    Refused{"StartsAThreadOfItsOwn", "own_thread", "starts a thread of its own",
                            "std::thread helper"},
                    Refused{"StartsAFifthThread", "fifth_thread", "starts a fifth thread",
                            "handle = startThread(idle"},
                    Refused{"LetsGoOfALockItDoesNotHold", "unheld_unlock", "which it does not hold",
                            "unlockSharedString();  // the slip"},
                    Refused{"SharesItsStackWithAThread", "shares_its_stack",
                            "address of a variable on a worker's stack",
                            "startThread(thread1, &mine"},
                    Refused{"NeverWaitsForTheThreadItStarts", "never_waits", "still running", ""}),
    CaseName());

}  // namespace
