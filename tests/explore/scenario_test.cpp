// Each way the workers' race shows in the output, forced by a schedule and replayed on the
// workers' own code: the blocks it prints first, and what the trace says of it.
#include <gtest/gtest.h>

#include "case_name.h"
#include "demo_output.h"
#include "expected_output.h"
#include "programs.h"
#include "replay.h"

namespace {

// A schedule and what must come of it. firstBlocks is only the beginning of the output: later
// blocks may be there and are not compared.
struct Scenario {
  char const* name;
  char const* schedule;
  std::vector<std::string> firstBlocks;
  char const* noteSays;  // some step's note holds this
};

// Takes the output of a replay, which has neither banner nor trailer, and so uses parseBlocks
// where a whole program's output needs parse.
std::vector<std::string> blocksOf(std::string const& output) {
  demo_output::Parsed parsed = demo_output::parseBlocks(output);
  EXPECT_TRUE(parsed.valid) << parsed.problem;
  return parsed.blocks;
}

Replay replayed(char const* text) {
  Replay run;
  std::string error;
  EXPECT_TRUE(replayWritten(raceDemoProgram(), text, run, error)) << error;
  return run;
}

class RaceScenario : public testing::TestWithParam<Scenario> {};

TEST_P(RaceScenario, PrintsWhatTheInterleavingMakes) {
  Scenario const& c = GetParam();
  Replay const run = replayed(c.schedule);
  std::vector<std::string> blocks = blocksOf(run.output);
  // Checked before the resize, which would otherwise lengthen a short list with empty strings and
  // hide that blocks are missing.
  ASSERT_LE(c.firstBlocks.size(), blocks.size());
  blocks.resize(c.firstBlocks.size());
  EXPECT_EQ(c.firstBlocks, blocks);
  bool noted = false;
  for (TraceStep const& step : run.trace) {
    // One step with the text is enough, and it may stand anywhere in the note; once found, later
    // steps cannot undo it.
    noted = noted || step.note.find(c.noteSays) != std::string::npos;
  }
  EXPECT_TRUE(noted) << "no step's note says \"" << c.noteSays << "\"";
}

// In block, the number is the worker that started the block and the digits are the workers that
// appended to it, in order: block(2, "111") was started by worker 2 and continued by worker 1. By
// the case names a block without appends is 26 long and an append adds 18, giving 26, 44, 62 and
// 80. So 111 is read as 80, past the 70 where appending ends, while a worker that read 62 still
// appends. After 1*10, two more turns of worker 2 add one append: 2*4 gives none, 2*6 one, 2*8
// two.
INSTANTIATE_TEST_SUITE_P(Concurrency, RaceScenario,
                         testing::Values(Scenario{"BothFindTheStringEmptyAndBothFillIt",
                                                  "2 1 1 1 2",
                                                  {block(2, "222")},
                                                  "found the string empty, but worker 1 filled it"},
                                         Scenario{"Worker1ContinuesABlockThatWorker2Started",
                                                  "2*2 1*3",
                                                  {block(2, "111")},
                                                  "holds what worker 2 started"},
                                         Scenario{"BothAppendAfterReadingUnder70",
                                                  "1*8 2*5 1",
                                                  {block(1, "112"), block(1, "1121")},
                                                  "it read 62"},
                                         Scenario{"BothPrintTheSameContent",
                                                  "1*10 2*3 1",
                                                  {block(1, "111"), block(1, "111")},
                                                  "duplicate"},
                                         Scenario{"A26BlockAfterTheOthersReset",
                                                  "1*10 2*4 1",
                                                  {block(1, "111"), block(2, "")},
                                                  "it read 80"},
                                         Scenario{"A44BlockAfterTheOthersReset",
                                                  "1*10 2*6 1",
                                                  {block(1, "111"), block(2, "2")},
                                                  "it read 80"},
                                         Scenario{"A62BlockAfterTheOthersReset",
                                                  "1*10 2*8 1",
                                                  {block(1, "111"), block(2, "22")},
                                                  "it read 80"}),
                         CaseName());

TEST(BothFill, EachWorkerFillsTheStringItFoundEmpty) {
  Replay const run = replayed("2 1 1 1 2");
  std::vector<int> fillers;
  for (TraceStep const& step : run.trace) {
    if (step.action == Action::fill) {
      fillers.push_back(step.worker);
    }
  }
  // The order matters. Worker 2 runs first and finds the string empty, but is set aside before it
  // fills it; worker 1 fills it in its three turns, and worker 2 then fills it again. A list also
  // shows a worker that fills twice, which a set would hide.
  EXPECT_EQ((std::vector<int>{1, 2}), fillers);
}

TEST(UsualOrder, TheEmptyScheduleIsTheUsualOrderToTheCharacter) {
  Replay const run = replayed("");
  EXPECT_EQ(0, run.preemptions);
  // A replay holds just what the workers print, so the banner and trailer are added to compare it
  // with the whole program's output.
  EXPECT_EQ(usualOrderOutput(), demo_output::banner + run.output + demo_output::trailer);
}

TEST(Replay, RefusesToNameAWorkerThatCannotGoOn) {
  Replay run;
  std::string error;
  // 3 is valid notation, unlike 5, so the refusal comes from the run, at the point where the
  // choice is to be made. Choices are counted from 1 in the message.
  EXPECT_FALSE(replayWritten(raceDemoProgram(), "3", run, error));
  EXPECT_EQ("choice 1 of the schedule: worker 3 has not started", error);
}

// A run that ends with no worker able to go on ends in a deadlock, told worker by worker.
TEST(Replay, EndsInADeadlockSayingWhoWaitsWhereForWhat) {
  Replay run;
  std::string error;
  // A deadlock is a result, not an error: the replay succeeds and tells of it in deadlocked and
  // stuck.
  ASSERT_TRUE(replayWritten(variantProgram("lock_forgotten"), "2*3 1*2", run, error)) << error;
  ASSERT_TRUE(run.deadlocked);
  ASSERT_EQ(2u, run.stuck.size());
  // The line is looked up in the variant's source, so the test holds when lines move. The search
  // text includes the indentation, and changing that in the variant breaks the lookup.
  int const lockCall = lineHolding(variantPath("lock_forgotten"), "    lockSharedString();");
  for (StuckWorker const& stuck : run.stuck) {
    EXPECT_EQ(lockCall, stuck.line) << "worker " << stuck.worker;
  }
  // The stuck workers are listed by number. Worker 1 comes first and waits for a lock it already
  // holds, as the lock cannot be taken twice; worker 2 waits for worker 1, so neither can go on.
  EXPECT_EQ("the lock, which it holds itself", run.stuck[0].waitingFor);
  EXPECT_EQ("the lock, held by worker 1", run.stuck[1].waitingFor);
}

TEST(Replay, CountsPreemptionsButNotGivingWayAtTheSleep) {
  // Worker 1 sleeps first (free), worker 2 runs: no preemption.
  EXPECT_EQ(0, replayed("1 2").preemptions);
  // Worker 2 goes first, then worker 1 takes over while worker 2 could go on: one.
  EXPECT_EQ(1, replayed("2 1").preemptions);
}

// A text, the choices it stands for, and the one form in which they are written back.
struct ScheduleText {
  char const* name;
  char const* text;
  Choices choices;
  char const* canonical;
};

class ScheduleNotation : public testing::TestWithParam<ScheduleText> {};

TEST_P(ScheduleNotation, ParsesAndWritesBack) {
  Choices parsed;
  std::string error;
  std::size_t length = 0;
  ASSERT_TRUE(parseSchedule(GetParam().text, parsed, error, length)) << error;
  EXPECT_EQ(GetParam().choices, parsed);
  // The length and the number of choices kept agree here because these schedules are short; for
  // very long ones they part, as LongSchedule shows.
  EXPECT_EQ(parsed.size(), length);
  EXPECT_EQ(GetParam().canonical, formatSchedule(parsed));
}

// Spaces and commas are optional between single digits. Written back, neighbouring choices of one
// worker are joined into worker*count and a lone choice stays bare: 1221 becomes 1 2*2 1.
INSTANTIATE_TEST_SUITE_P(Texts, ScheduleNotation,
                         testing::Values(ScheduleText{"Empty", "", {}, ""},
                                         ScheduleText{"Digits", "1221", {1, 2, 2, 1}, "1 2*2 1"},
                                         ScheduleText{"Runs", "1*3 2", {1, 1, 1, 2}, "1*3 2"},
                                         ScheduleText{"Commas", "2,2, 1", {2, 2, 1}, "2*2 1"}),
                         CaseName());

struct BadSchedule {
  char const* name;
  char const* text;
};

class MalformedSchedule : public testing::TestWithParam<BadSchedule> {};

TEST_P(MalformedSchedule, IsRejectedWithAReason) {
  Choices parsed;
  std::string error;
  std::size_t length = 0;
  EXPECT_FALSE(parseSchedule(GetParam().text, parsed, error, length));
  EXPECT_FALSE(error.empty());
}

// The count has an upper limit: 2*10000000 is refused here, while LongSchedule has 1*999999
// accepted.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedSchedule,
                         testing::Values(BadSchedule{"WorkerFive", "5"},
                                         BadSchedule{"Letter", "1 x"},
                                         BadSchedule{"ZeroCount", "1*0"},
                                         BadSchedule{"MissingCount", "2*"},
                                         BadSchedule{"HugeCount", "2*10000000"}),
                         CaseName());

// However many choices a schedule writes, only so many are expanded; the length is exact.
TEST(LongSchedule, IsMeasuredWithoutBeingExpanded) {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += "1*999999 ";
  }
  Choices parsed;
  std::string error;
  std::size_t length = 0;
  ASSERT_TRUE(parseSchedule(text, parsed, error, length)) << error;
  // 2000 runs of 999999 choices make 1999998000, counted in full although parsed keeps only the
  // first longestKeptSchedule of them.
  EXPECT_EQ(1999998000u, length);
  EXPECT_EQ(longestKeptSchedule, parsed.size());
}

TEST(LongSchedule, IsRefusedWithTheChoicesItGivesAndTheRunOffers) {
  Replay run;
  std::string error;
  // One choice of worker 2 and 999999 of worker 1 make the 1000000 in the message. The expected
  // text is built from run.choicePoints, so the run's count must be filled in even when the
  // schedule is refused.
  EXPECT_FALSE(replayWritten(raceDemoProgram(), "2 1*999999", run, error));
  EXPECT_EQ("the schedule has 1000000 choices, but the run offers only " +
                std::to_string(run.choicePoints),
            error);
  // The message above would match any count the run reported, so this bounds the count itself.
  EXPECT_LT(run.choicePoints, 200u);
}

}  // namespace
