// The exhaustive exploration of race-demo's own workers: every block it finds has the only
// shape those workers can make, every schedule it gives replays to its block with the
// preemptions it claims, the catalogue is the one race-demo's workers have always had, and
// making every step again finds exactly what taking learned steps finds.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>

#include "common/demo_output.h"
#include "explore/replay/replay.h"
#include "explore/report/json_report.h"
#include "explore/search/explore_testing.h"
#include "explore/search/explorer.h"
#include "explore/search/tables/state_table.h"
#include "explore/simulation/refusal.h"
#include "tests/explore/support/fewest_preemptions.h"
#include "tests/explore/support/programs.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using explore_test_support::blocksByPreemptions;
using explore_test_support::deadlocksByPreemptions;
using explore_test_support::raceDemoProgram;
using explore_test_support::variantProgram;
using race_model::formatSchedule;
using race_model::TextPiece;
using race_replay::Replay;
using race_replay::replay;
using race_report::catalogueJson;
using race_report::jsonText;
using race_search::CatalogueEntry;
using race_search::Exploration;
using race_search::explore;
using race_search::ExploreOptions;
using race_search::ExploreTesting;
using race_search::LearnedStep;
using race_search::StateTable;
using race_search::StepMemo;
using race_simulation::InternalError;
using race_worker_build::WorkerProgram;
using test_support::block;
using test_support::CaseName;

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

class FullExploration : public testing::Test {
 protected:
  static void SetUpTestSuite() { full_ = new Exploration(explore(raceDemoProgram())); }
  static void TearDownTestSuite() { delete full_; }
  static Exploration const& full() { return *full_; }

 private:
  static Exploration* full_;
};

Exploration* FullExploration::full_ = nullptr;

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

TEST_F(FullExploration, NoDeadlockCanHappenAndTwoWorkersRun) {
  EXPECT_TRUE(full().deadlocks.empty());
  EXPECT_EQ(2, full().workers);
}

TEST_F(FullExploration, NamesThePiecesAfterTheWorkersThatPutThemIn) {
  std::map<std::string, std::string> named;
  for (TextPiece const& piece : full().pieces) {
    named[piece.label] = piece.text;
  }
  EXPECT_EQ((std::map<std::string, std::string>{{"C1", "\nString created by thread1"},
                                                {"C2", "\nString created by thread2"},
                                                {"a1", ", added by thread1"},
                                                {"a2", ", added by thread2"}}),
            named);
}

TEST_F(FullExploration, EveryScheduleReplaysToItsBlockWithItsPreemptions) {
  for (CatalogueEntry const& entry : full().blocks) {
    Replay const run = replay(raceDemoProgram(), entry.schedule);
    std::vector<std::string> const printed = demo_output::parseBlocks(run.output).blocks;
    EXPECT_NE(printed.end(), std::find(printed.begin(), printed.end(), entry.block))
        << "schedule \"" << formatSchedule(entry.schedule) << "\" does not print " << entry.block;
    EXPECT_EQ(entry.minPreemptions, run.preemptions)
        << "schedule \"" << formatSchedule(entry.schedule) << "\"";
  }
}

// The 38 blocks race-demo's workers can print and the fewest preemptions of each, as every
// earlier search of them found and its two cross-checks confirmed; a1, a2 stand for the
// additions and C1, C2 for the creation texts.
TEST_F(FullExploration, IsTheCatalogueRaceDemosWorkersHaveAlwaysHad) {
  std::map<std::string, int> expected;
  for (auto const& [heading, additions, preemptions] :
       std::vector<std::tuple<int, char const*, int>>{
           {1, "", 1},     {2, "", 1},     {1, "1", 2},    {2, "2", 2},    {1, "11", 2},
           {2, "22", 2},   {1, "111", 0},  {1, "122", 0},  {2, "211", 0},  {2, "222", 0},
           {1, "112", 1},  {1, "222", 1},  {2, "111", 1},  {2, "221", 1},  {1, "121", 2},
           {1, "211", 2},  {1, "212", 2},  {1, "221", 2},  {2, "112", 2},  {2, "121", 2},
           {2, "122", 2},  {2, "212", 2},  {1, "1112", 1}, {2, "2221", 1}, {1, "1121", 2},
           {1, "1221", 2}, {1, "2212", 2}, {1, "2221", 2}, {2, "1112", 2}, {2, "1121", 2},
           {2, "2112", 2}, {2, "2212", 2}, {1, "1212", 3}, {1, "2112", 3}, {2, "1221", 3},
           {2, "2121", 3}, {1, "2121", 4}, {2, "1212", 4}}) {
    expected[block(heading, additions)] = preemptions;
  }
  EXPECT_EQ(expected, blocksByPreemptions(full()));
}

TEST_F(FullExploration, TheUsualOrdersBlocksNeedNoPreemption) {
  std::map<std::string, int> const blocks = blocksByPreemptions(full());
  for (std::string const& block : {block(2, "222"), block(2, "211"), block(1, "111")}) {
    ASSERT_EQ(1u, blocks.count(block)) << block;
    EXPECT_EQ(0, blocks.at(block)) << block;
  }
}

TEST_F(FullExploration, FindsTheBlocksThatOnlyTheRaceMakes) {
  std::map<std::string, int> const blocks = blocksByPreemptions(full());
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
    for (auto const& block : blocksByPreemptions(full())) {
      if (block.second <= bound) {
        expected.insert(block);
      }
    }
    EXPECT_EQ(expected, blocksByPreemptions(explore(raceDemoProgram(), options)))
        << "bound " << bound;
  }
}

// Making every step again on the workers' own code, instead of taking what a learned step
// did, must change nothing found: the same states, catalogue and schedules.
TEST_F(FullExploration, MakingEveryStepAgainChangesNothingFound) {
  ExploreTesting testing;
  testing.checkEveryStep = true;
  ExploreOptions everyStep;
  everyStep.testing = &testing;
  Exploration const allMade = explore(raceDemoProgram(), everyStep);
  expectTheSameSearch(allMade, full());
  EXPECT_EQ(0u, allMade.stepsFromMemo);
  EXPECT_LT(full().stepsRun, allMade.stepsRun);
}

}  // namespace

namespace {

// A learned step is made once more the first time it is met again; one that comes out
// otherwise (here because what was learned is altered, as a fault of the memo would) ends
// the search with an internal error, never a catalogue.
TEST(StepMemo, AStepThatComesOutOtherwiseWhenMadeAgainEndsTheSearch) {
  ExploreTesting testing;
  testing.alterLearned = [](LearnedStep& step) { step.printed += 1; };
  ExploreOptions options;
  options.testing = &testing;
  EXPECT_THROW(explore(raceDemoProgram(), options), InternalError);
}

}  // namespace

namespace {

// The search shared out among threads finds what one thread finds, byte for byte: the same
// catalogue, fewest preemptions, schedules and deadlocks, whichever thread made which step.
struct ThreadCount {
  char const* name;
  unsigned threads;
};

class SearchOnThreads : public testing::TestWithParam<ThreadCount> {};

std::string catalogueOn(WorkerProgram const& program, unsigned threads) {
  ExploreOptions options;
  options.threads = threads;
  return jsonText(catalogueJson(explore(program, options), program.file()), 1);
}

// On one thread, found once for every thread count.
std::string const& catalogueAlone(WorkerProgram const& program) {
  static std::map<WorkerProgram const*, std::string> found;
  std::string& catalogue = found[&program];
  if (catalogue.empty()) {
    catalogue = catalogueOn(program, 1);
  }
  return catalogue;
}

TEST_P(SearchOnThreads, FindsTheCatalogueOfOneThreadByteForByte) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer each thread's allocator leaves other dead pointers in "
                  "the workers' registers, and the search keeps to one thread";
#endif
  for (WorkerProgram const* program :
       {&raceDemoProgram(), &variantProgram("lock_forgotten"), &variantProgram("third_worker")}) {
    EXPECT_EQ(catalogueAlone(*program), catalogueOn(*program, GetParam().threads))
        << program->file().name << " on " << GetParam().threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, SearchOnThreads,
                         testing::Values(ThreadCount{"Two", 2}, ThreadCount{"Seven", 7},
                                         ThreadCount{"Sixteen", 16}),
                         CaseName());

// Grown in place from its first state, as a large search grows most of its shards, the table
// gives the same catalogue; on several threads, readers meet shards being placed again.
TEST(SearchWithTheTableInPlace, FindsTheCatalogueOfOneThreadByteForByte) {
#if defined(__SANITIZE_ADDRESS__)
  unsigned const threads = 1;  // as SearchOnThreads tells
#else
  unsigned const threads = 7;
#endif
  for (WorkerProgram const* program : {&raceDemoProgram(), &variantProgram("lock_forgotten")}) {
    ExploreTesting testing;
    testing.tableInPlaceAtOnce = true;
    ExploreOptions options;
    options.threads = threads;
    options.testing = &testing;
    EXPECT_EQ(catalogueAlone(*program),
              jsonText(catalogueJson(explore(*program, options), program->file()), 1))
        << program->file().name << " with the table grown in place";
  }
}

// A state keeps only the top bits of its parent's hash, and its parent whole where a state
// that came before the parent shares them: with so few bits that nearly every parent shares
// them, the search must still give every block the schedule that it gives with all of them.
struct ParentBits {
  char const* name;
  unsigned bits;
};

class SearchKeepingParents : public testing::TestWithParam<ParentBits> {};

TEST_P(SearchKeepingParents, FindsTheSameSchedulesWhateverItKeepsOfAParent) {
  for (WorkerProgram const* program : {&raceDemoProgram(), &variantProgram("lock_forgotten")}) {
    ExploreTesting testing;
    testing.parentHashBits = GetParam().bits;
    ExploreOptions options;
    options.testing = &testing;
    EXPECT_EQ(catalogueAlone(*program),
              jsonText(catalogueJson(explore(*program, options), program->file()), 1))
        << program->file().name << " with " << GetParam().bits << " bits of each parent's hash";
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, SearchKeepingParents,
                         testing::Values(ParentBits{"OnlyTheShard", StateTable::shardBits},
                                         ParentBits{"Sixteen", 16}),
                         CaseName());

// A state whose world was reached with fewer preemptions is not gone on from: another worker
// last costs a schedule from that world one preemption at most. Going on from every state
// instead must find the same blocks and deadlocks with the same fewest preemptions, and the
// same lengths; the default search keeps fewer states.
struct WhatWasFound {
  std::map<std::string, int> blocks;
  std::map<std::string, int> deadlocks;
  std::set<std::size_t> lengths;
  bool operator==(WhatWasFound const& other) const {
    return blocks == other.blocks && deadlocks == other.deadlocks && lengths == other.lengths;
  }
};

WhatWasFound whatWasFound(Exploration const& exploration) {
  return WhatWasFound{blocksByPreemptions(exploration), deadlocksByPreemptions(exploration),
                      exploration.lengths};
}

std::ostream& operator<<(std::ostream& out, WhatWasFound const& found) {
  out << found.blocks.size() << " blocks:";
  for (auto const& [block, preemptions] : found.blocks) {
    out << " [" << block << "] " << preemptions;
  }
  out << "; " << found.deadlocks.size() << " deadlocks:";
  for (auto const& [deadlock, preemptions] : found.deadlocks) {
    out << " [" << deadlock << "] " << preemptions;
  }
  return out << "; " << found.lengths.size() << " lengths";
}

struct ProgramCase {
  char const* name;
  char const* variant;  // null for race-demo's own workers
};

class SearchPassingDominatedStates : public testing::TestWithParam<ProgramCase> {};

TEST_P(SearchPassingDominatedStates, FindsWhatGoingOnFromEveryStateFinds) {
  WorkerProgram const& program =
      GetParam().variant == nullptr ? raceDemoProgram() : variantProgram(GetParam().variant);
  ExploreTesting testing;
  testing.keepDominated = true;
  ExploreOptions everyState;
  everyState.testing = &testing;
  Exploration const all = explore(program, everyState);
  Exploration const passing = explore(program);
  EXPECT_EQ(whatWasFound(all), whatWasFound(passing));
  EXPECT_LT(passing.states, all.states);
}

INSTANTIATE_TEST_SUITE_P(Programs, SearchPassingDominatedStates,
                         testing::Values(ProgramCase{"RaceDemosWorkers", nullptr},
                                         ProgramCase{"LockForgotten", "lock_forgotten"},
                                         ProgramCase{"AThirdWorker", "third_worker"}),
                         CaseName());

}  // namespace
