// The exhaustive exploration: every block it finds has the only shape the workers can make,
// every schedule it gives replays to its block with the preemptions it claims, and neither
// pruning the states it has seen nor taking the steps it has seen from its memo changes
// anything that it finds.
#include <gtest/gtest.h>

#include <map>

#include "case_name.h"
#include "demo_output.h"
#include "expected_output.h"
#include "explorer.h"
#include "replay.h"

namespace {

// The same states, lengths, blocks, fewest preemptions and schedules, in the same order.
void expectTheSameSearch(Exploration const& expected, Exploration const& actual) {
  EXPECT_EQ(expected.states, actual.states);
  EXPECT_EQ(expected.lengths, actual.lengths);
  ASSERT_EQ(expected.blocks.size(), actual.blocks.size());
  for (std::size_t i = 0; i < actual.blocks.size(); ++i) {
    EXPECT_EQ(expected.blocks[i].block, actual.blocks[i].block);
    EXPECT_EQ(expected.blocks[i].minPreemptions, actual.blocks[i].minPreemptions);
    EXPECT_EQ(formatSchedule(expected.blocks[i].schedule),
              formatSchedule(actual.blocks[i].schedule))
        << actual.blocks[i].block;
  }
}

// An exploration within a bound, as it is and with one of its shortcuts switched off.
struct BothWays {
  Exploration with;
  Exploration without;
};

BothWays exploreBothWays(int maxPreemptions, bool ExploreOptions::*shortcut) {
  ExploreOptions with;
  with.maxPreemptions = maxPreemptions;
  ExploreOptions without = with;
  without.*shortcut = false;
  return BothWays{explore(with), explore(without)};
}

class FullExploration : public testing::Test {
 protected:
  static void SetUpTestSuite() { full_ = new Exploration(explore()); }
  static void TearDownTestSuite() { delete full_; }
  static Exploration const& full() { return *full_; }

 private:
  static Exploration* full_;
};

Exploration* FullExploration::full_ = nullptr;

std::map<std::string, int> minPreemptions(Exploration const& exploration) {
  std::map<std::string, int> blocks;
  for (CatalogueEntry const& entry : exploration.blocks) {
    blocks[entry.block] = entry.minPreemptions;
  }
  return blocks;
}

TEST_F(FullExploration, EveryBlockIsACreationTextAndAtMostFourAdditions) {
  ASSERT_FALSE(full().blocks.empty());
  for (CatalogueEntry const& entry : full().blocks) {
    demo_output::Parsed parsed = demo_output::parseBlocks(entry.block);
    EXPECT_TRUE(parsed.valid && parsed.blocks.size() == 1)
        << "not one block: \"" << entry.block << "\" " << parsed.problem;
    EXPECT_LE(entry.block.size(), 98u);
  }
}

TEST_F(FullExploration, TheStringTakesExactlyTheLengthsThatCanOccur) {
  EXPECT_EQ((std::set<std::size_t>{0, 26, 44, 62, 80, 98}), full().lengths);
}

TEST_F(FullExploration, EveryScheduleReplaysToItsBlockWithItsPreemptions) {
  for (CatalogueEntry const& entry : full().blocks) {
    Replay const run = replay(entry.schedule);
    std::vector<std::string> const printed = demo_output::parseBlocks(run.output).blocks;
    EXPECT_NE(printed.end(), std::find(printed.begin(), printed.end(), entry.block))
        << "schedule \"" << formatSchedule(entry.schedule) << "\" does not print " << entry.block;
    EXPECT_EQ(entry.minPreemptions, run.preemptions)
        << "schedule \"" << formatSchedule(entry.schedule) << "\"";
  }
}

TEST_F(FullExploration, TheUsualOrdersBlocksNeedNoPreemption) {
  std::map<std::string, int> const blocks = minPreemptions(full());
  for (std::string const& block : {block(2, "222"), block(2, "211"), block(1, "111")}) {
    ASSERT_EQ(1u, blocks.count(block)) << block;
    EXPECT_EQ(0, blocks.at(block)) << block;
  }
}

TEST_F(FullExploration, FindsTheBlocksThatOnlyTheRaceMakes) {
  std::map<std::string, int> const blocks = minPreemptions(full());
  for (std::string const& block : {block(1, "1121"), block(2, ""), block(2, "2"), block(2, "22"),
                                   block(1, "2121"), block(2, "1212")}) {
    EXPECT_EQ(1u, blocks.count(block)) << "missing: " << block;
  }
  // A heading followed by the other worker's single addition cannot be printed: at 44
  // characters nobody prints, and by 80 a third addition has come.
  EXPECT_EQ(0u, blocks.count(block(1, "2")));
}

// Each bound finds exactly the blocks that the full exploration says need no more.
TEST_F(FullExploration, ABoundFindsWhatNeedsNoMorePreemptions) {
  for (int bound = 0; bound <= 2; ++bound) {
    ExploreOptions options;
    options.maxPreemptions = bound;
    std::map<std::string, int> expected;
    for (auto const& block : minPreemptions(full())) {
      if (block.second <= bound) {
        expected.insert(block);
      }
    }
    EXPECT_EQ(expected, minPreemptions(explore(options))) << "bound " << bound;
  }
}

// Taking the steps that earlier runs showed, instead of running every branch on the workers'
// own code, must change nothing but the number of runs: the same states, in the same order,
// and so the same catalogue, schedules and all.
TEST_F(FullExploration, TakingKnownStepsChangesNothingFound) {
  ExploreOptions everyBranch;
  everyBranch.takeKnownSteps = false;
  Exploration const allRun = explore(everyBranch);
  expectTheSameSearch(allRun, full());
  EXPECT_EQ(0u, allRun.stepsFromMemo);
  EXPECT_LT(full().runs, allRun.runs);
}

struct Bound {
  char const* name;
  int maxPreemptions;
};

class PruningCrossCheck : public testing::TestWithParam<Bound> {};

TEST_P(PruningCrossCheck, FindsWhatExploringWithoutPruningFinds) {
  BothWays const search =
      exploreBothWays(GetParam().maxPreemptions, &ExploreOptions::pruneSeenStates);
  EXPECT_EQ(minPreemptions(search.without), minPreemptions(search.with));
  EXPECT_EQ(search.without.lengths, search.with.lengths);
  EXPECT_LE(search.with.runs, search.without.runs);
}

// Within each bound too, the steps taken from the memo make exactly the search that running
// every branch makes: the same states, the same blocks, the same schedules.
class KnownStepsCrossCheck : public testing::TestWithParam<Bound> {};

TEST_P(KnownStepsCrossCheck, FindsWhatRunningEveryBranchFinds) {
  BothWays const search =
      exploreBothWays(GetParam().maxPreemptions, &ExploreOptions::takeKnownSteps);
  expectTheSameSearch(search.without, search.with);
  EXPECT_LE(search.with.runs, search.without.runs);
}

INSTANTIATE_TEST_SUITE_P(Bounds, KnownStepsCrossCheck,
                         testing::Values(Bound{"NoPreemption", 0}, Bound{"One", 1}, Bound{"Two", 2},
                                         Bound{"Three", 3}, Bound{"Four", 4}),
                         CaseName());

INSTANTIATE_TEST_SUITE_P(Bounds, PruningCrossCheck,
                         testing::Values(Bound{"NoPreemption", 0}, Bound{"One", 1}, Bound{"Two", 2},
                                         Bound{"Three", 3}),
                         CaseName());

}  // namespace
