// Each way the workers' race shows in the output, forced by a schedule and replayed on the
// workers' own code: the blocks it prints first, and what the trace says of it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>

#include "common/demo_output.h"
#include "explore/replay/replay.h"
#include "explore/search/explorer.h"
#include "tests/explore/support/programs.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using explore_test_support::lineHolding;
using explore_test_support::raceDemoProgram;
using explore_test_support::variantPath;
using explore_test_support::variantProgram;
using race_model::Choices;
using race_model::formatSchedule;
using race_model::longestKeptSchedule;
using race_model::parseSchedule;
using race_model::StuckWorker;
using race_replay::Action;
using race_replay::actionName;
using race_replay::Reading;
using race_replay::Replay;
using race_replay::replay;
using race_replay::replayWritten;
using race_replay::TraceStep;
using race_replay::WorkerView;
using race_search::CatalogueEntry;
using race_search::DeadlockEntry;
using race_search::Exploration;
using race_search::explore;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;
using test_support::block;
using test_support::CaseName;
using test_support::usualOrderOutput;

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

// A worker's latest reading as the page shows it: none yet, or the length last read and
// whether another worker has changed the string since.
struct Seen {
  bool taken;
  std::size_t length;
  bool stale;
};

std::string told(Seen const& seen) {
  return !seen.taken ? "has not read the length yet"
                     : "last read " + std::to_string(seen.length) + (seen.stale ? ", stale" : "");
}

std::string told(Reading const& reading) {
  return told(Seen{reading.taken, reading.length, reading.stale});
}

// race-demo's own workers for "", else a worker file of the source tree, each built once.
WorkerProgram const& programOf(std::string const& file) {
  if (file.empty()) {
    return raceDemoProgram();
  }
  static std::map<std::string, std::unique_ptr<WorkerProgram>> programs;
  std::unique_ptr<WorkerProgram>& program = programs[file];
  if (!program) {
    program =
        std::make_unique<WorkerProgram>(workerFileAt(std::string(RACE_SOURCE_DIR) + "/" + file));
  }
  return *program;
}

struct ReadingCase {
  char const* name;
  char const* file;  // "" for race-demo's own workers
  char const* schedule;
  int step;  // from 1
  Seen worker1;
  Seen worker2;
  char const* noteSays;   // the step's note holds this
  char const* noteLacks;  // and not this; "" for no such check
  bool deadlocks;         // the run ends in a deadlock at this step
};

void PrintTo(ReadingCase const& tested, std::ostream* out) { *out << tested.name; }

class WorkerReadings : public testing::TestWithParam<ReadingCase> {};

TEST_P(WorkerReadings, AreTheLengthsLastReadStaleOnlyAfterAnotherWorkersChange) {
  ReadingCase const& c = GetParam();
  Replay run;
  std::string error;
  ASSERT_TRUE(replayWritten(programOf(c.file), c.schedule, run, error)) << error;
  ASSERT_LE(static_cast<std::size_t>(c.step), run.trace.size());
  TraceStep const& step = run.trace[c.step - 1];
  ASSERT_EQ(2u, step.workers.size());
  EXPECT_EQ(told(c.worker1), told(step.workers[0].reading)) << "worker 1 after step " << c.step;
  EXPECT_EQ(told(c.worker2), told(step.workers[1].reading)) << "worker 2 after step " << c.step;
  EXPECT_NE(std::string::npos, step.note.find(c.noteSays))
      << "step " << c.step << "'s note should say \"" << c.noteSays << "\"; it is: " << step.note;
  if (c.noteLacks[0] != '\0') {
    EXPECT_EQ(std::string::npos, step.note.find(c.noteLacks))
        << "step " << c.step << "'s note should not say \"" << c.noteLacks
        << "\"; it is: " << step.note;
  }
  if (c.deadlocks) {
    EXPECT_TRUE(run.deadlocked);
    EXPECT_EQ(run.trace.size(), static_cast<std::size_t>(c.step)) << "the run goes on past it";
  }
}

Seen const notYet{false, 0, false};
Seen fresh(std::size_t length) { return Seen{true, length, false}; }
Seen stale(std::size_t length) { return Seen{true, length, true}; }

// The lengths counted by hand from the worker files: "\nString created by threadN" is 26
// characters, ", added by threadN" 18, and a worker prints at 70 or more. In the lessons each
// step from a lockSharedString() call to the next holds the lock over one check of the length
// and what it decides: worker 1 first sleeps; "2 1*3 2 1*2" makes worker 2 find the string
// empty and fill it (26), worker 1 sleep, find it not empty, append (44), worker 2 append (62),
// worker 1 append (80) and print it, putting its own 26 in. "2*3 1*2" in the lesson whose
// worker keeps the lock after a print: worker 2 fills and appends twice (62), worker 1 sleeps
// and finds it not empty; then worker 1, going on as the usual order does, appends (80) and
// prints, and waits for the lock it holds, as worker 2 waits for it. race-demo's own workers
// read the length in a step of its own: in the usual order worker 1 sleeps, worker 2 reads 0
// and then fills the string. In "1*8 2*5 1" worker 1 sleeps, fills, appends twice and reads 62;
// worker 2 finds it not empty, reads 62, appends (80), reads 80 and prints; then worker 1
// appends on its 62 (98).
INSTANTIATE_TEST_SUITE_P(
    Runs, WorkerReadings,
    testing::Values(
        ReadingCase{"LockHeldFirstFillIsAReadingOf0", "lessons/lock-held.cpp", "2 1*3 2 1*2", 1,
                    notYet, fresh(0), "reads 0", "", false},
        ReadingCase{"LockHeldAppendOfWorker1LeavesWorker2sReadingStale", "lessons/lock-held.cpp",
                    "2 1*3 2 1*2", 4, fresh(26), stale(0), "reads 26", "", false},
        ReadingCase{"LockHeldAppendOfWorker2", "lessons/lock-held.cpp", "2 1*3 2 1*2", 5, stale(26),
                    fresh(44), "reads 44", "", false},
        ReadingCase{"LockHeldPrintAndStartAfreshIsAReadingOf80", "lessons/lock-held.cpp",
                    "2 1*3 2 1*2", 7, fresh(80), stale(44),
                    "reads 80 and, in the same step, prints", "", false},
        ReadingCase{"LockForgottenDeadlockAfterAPrintOn80", "lessons/lock-forgotten.cpp", "2*3 1*2",
                    7, fresh(80), stale(44), "reads 80", "", true},
        ReadingCase{"LockForgottenWorker2sLastAppend", "lessons/lock-forgotten.cpp", "2*3 1*2", 3,
                    notYet, fresh(44), "reads 44", "", false},
        ReadingCase{"RaceDemoFillIsNotStaleAfterItsOwnChange", "", "", 3, notYet, fresh(0), "",
                    "in the same step", false},
        ReadingCase{"RaceDemoStaleAppendLeavesBothReadingsStale", "", "1*8 2*5 1", 14, stale(62),
                    stale(80), "stale reading: it read 62", "in the same step", false}),
    CaseName());

// The steps of every block's and deadlock's schedule in the catalogue, with the usual order.
std::vector<Choices> catalogueSchedules(WorkerProgram const& program) {
  Exploration const found = explore(program);
  std::vector<Choices> schedules{Choices()};
  for (CatalogueEntry const& entry : found.blocks) {
    schedules.push_back(entry.schedule);
  }
  for (DeadlockEntry const& entry : found.deadlocks) {
    schedules.push_back(entry.schedule);
  }
  return schedules;
}

struct CatalogueCase {
  char const* name;
  char const* file;       // "" for race-demo's own workers
  bool readsWhereItActs;  // each step takes the lock over a check of the length and its act
};

void PrintTo(CatalogueCase const& tested, std::ostream* out) { *out << tested.name; }

class CatalogueReadings : public testing::TestWithParam<CatalogueCase> {};

// Along every schedule of the catalogue: a step that reads the length makes its worker's
// reading the length it found, fresh; any other step leaves its own worker's reading as fresh
// or stale as it was, and where it changes the string makes every other worker's reading
// stale. race-demo's own workers read in a step that does nothing else and make each change in
// a call of its own. In the lessons each step runs from one lockSharedString() call to the
// next, over the check of the length and what it decides: every step but a sleep reads, and
// one that changes the string says in its note what it read.
TEST_P(CatalogueReadings, AreTakenWhereTheLengthIsReadAndGoStaleOnlyByAnotherWorker) {
  CatalogueCase const& c = GetParam();
  WorkerProgram const& program = programOf(c.file);
  for (Choices const& schedule : catalogueSchedules(program)) {
    Replay const run = replay(program, schedule);
    std::vector<WorkerView> before = run.first;
    std::string content;
    for (TraceStep const& step : run.trace) {
      std::string const where = "step " + std::to_string(step.number) + " of \"" +
                                formatSchedule(schedule) + "\", worker " +
                                std::to_string(step.worker) + " " + actionName(step.action);
      ASSERT_EQ(before.size(), step.workers.size()) << where;
      bool const changes = step.content != content;
      bool const reads =
          step.action == Action::read || (c.readsWhereItActs && step.action != Action::sleep);
      for (std::size_t w = 0; w < step.workers.size(); ++w) {
        Reading const& was = before[w].reading;
        bool const own = static_cast<int>(w) + 1 == step.worker;
        Seen const expected =
            own && reads ? fresh(step.lengthBefore)
                         : Seen{was.taken, was.length, own || !changes ? was.stale : was.taken};
        EXPECT_EQ(told(expected), told(step.workers[w].reading)) << where << ": worker " << w + 1;
      }
      if (c.readsWhereItActs && changes) {
        EXPECT_NE(std::string::npos, step.note.find("reads " + std::to_string(step.lengthBefore)))
            << where << ": " << step.note;
      } else {
        EXPECT_EQ(std::string::npos, step.note.find("in the same step"))
            << where << ": " << step.note;
      }
      content = step.content;
      before = step.workers;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CatalogueReadings,
                         testing::Values(CatalogueCase{"RaceDemosOwnWorkers", "", false},
                                         CatalogueCase{"LockHeld", "lessons/lock-held.cpp", true},
                                         CatalogueCase{"LockForgotten",
                                                       "lessons/lock-forgotten.cpp", true}),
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
