// The race on real threads. Every schedule of the catalogue, replayed by race-demo's own
// workers on OS threads that take turns as it says, prints exactly what the simulation
// prints, step for step; and race-demo-noisy, with noise at each step, prints only blocks of
// the catalogue.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "explore/gated/gated_replay.h"
#include "explore/report/json_report.h"
#include "explore/search/explorer.h"
#include "tests/explore/support/programs.h"
#include "tests/support/case_name.h"

using explore_test_support::raceDemoProgram;
using race_gated::replayOnRealThreads;
using race_model::Choices;
using race_model::formatSchedule;
using race_replay::Replay;
using race_replay::replay;
using race_replay::replayWritten;
using race_report::Json;
using race_report::replayJson;
using race_search::CatalogueEntry;
using race_search::Exploration;
using race_search::explore;
using race_search::isCatalogued;
using run_program::ProgramRun;
using run_program::runProgram;
using test_support::CaseName;

namespace {

using Json = nlohmann::json;

// Replays one written schedule on threads. The check is an EXPECT because an ASSERT cannot be used
// in a function that returns a value; after a failure the caller gets a Replay that may not be
// filled in, and its own comparisons go on from there.
Replay onRealThreads(std::string const& schedule) {
  Replay real;
  std::string error;
  bool usageError = false;
  EXPECT_TRUE(
      replayOnRealThreads(raceDemoProgram(), RACE_DEMO_GATED, schedule, real, error, usageError))
      << "\"" << schedule << "\": " << error;
  return real;
}

// Where two runs' traces first differ, as their JSON gives them, or "" where they do not.
std::string firstDifference(Replay const& simulated, Replay const& real) {
  // Comparing the JSON covers just what a reader of the report sees of a step, and gives text to
  // show when two steps differ.
  Json const a = Json::parse(replayJson(simulated)).at("trace");
  Json const b = Json::parse(replayJson(real)).at("trace");
  // Only the steps both runs have are compared here. A run that merely stops early is caught by
  // the comparison of lengths below.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      // Steps are counted from 1 in the message, so index 0 is step 1.
      return "step " + std::to_string(i + 1) + ": simulated " + a[i].dump() + ", real " +
             b[i].dump();
    }
  }
  return a.size() == b.size() ? ""
                              : "the simulated run has " + std::to_string(a.size()) +
                                    " steps, the real one " + std::to_string(b.size());
}

TEST(RealThreads, EveryCatalogueScheduleReplaysExactlyAsSimulated) {
  Exploration const catalogue = explore(raceDemoProgram());
  // A default-made Choices is replayed too, in addition to the schedule of every catalogue entry.
  std::vector<Choices> schedules = {Choices()};
  for (CatalogueEntry const& entry : catalogue.blocks) {
    schedules.push_back(entry.schedule);
  }
  for (Choices const& schedule : schedules) {
    // The threads get the schedule as text and the simulation gets it as Choices, so a mistake in
    // writing or reading schedules would also show up as a difference.
    std::string const written = formatSchedule(schedule);
    Replay const simulated = replay(raceDemoProgram(), schedule);
    Replay const real = onRealThreads(written);
    EXPECT_TRUE(real.onRealThreads);
    // EXPECT_TRUE on the comparison keeps a failure short: it names the schedule without printing
    // both outputs in full.
    EXPECT_TRUE(simulated.output == real.output) << "schedule \"" << written << "\"";
    EXPECT_EQ("", firstDifference(simulated, real)) << "schedule \"" << written << "\"";
    EXPECT_EQ(simulated.preemptions, real.preemptions) << "schedule \"" << written << "\"";
  }
}

struct Refused {
  char const* name;
  char const* schedule;
};

class RealThreadsRefusal : public testing::TestWithParam<Refused> {};

// Both replays get the same bad schedule and have to refuse it in the same words, so the expected
// text is taken from the simulation and not written out here.
TEST_P(RealThreadsRefusal, IsTheSimulatedReplaysRefusal) {
  Replay simulated;
  std::string simulatedError;
  ASSERT_FALSE(replayWritten(raceDemoProgram(), GetParam().schedule, simulated, simulatedError));
  Replay real;
  std::string error;
  bool usageError = false;
  EXPECT_FALSE(replayOnRealThreads(raceDemoProgram(), RACE_DEMO_GATED, GetParam().schedule, real,
                                   error, usageError));
  // The flag tells a schedule that is wrong in itself from a real run that failed.
  EXPECT_TRUE(usageError);
  EXPECT_EQ(simulatedError, error);
}

INSTANTIATE_TEST_SUITE_P(Schedules, RealThreadsRefusal,
                         testing::Values(Refused{"WorkerThree", "1 3"}, Refused{"WorkerFive", "5"},
                                         Refused{"ZeroCount", "2*0"},
                                         Refused{"LongerThanTheRun", "1*70"}),
                         CaseName());

TEST(RealThreadsCommandLine, ComparesTheRealRunWithTheSimulation) {
  // Worker 1 is chosen eight times, then worker 2 five times, then worker 1 again. That makes two
  // switches, both of them preemptions, as the expected heading says.
  ProgramRun const text = runProgram({RACE_EXPLORE, "--replay", "1*8 2*5 1", "--real"});
  EXPECT_EQ(0, text.exitStatus) << text.standardError;
  EXPECT_EQ(0u, text.standardOutput.find("Schedule \"1*8 2*5 1\": 2 preemptions, marked *, on "
                                         "real threads\n"))
      << text.standardOutput;
  EXPECT_NE(std::string::npos,
            text.standardOutput.find("The real threads did exactly what the simulation does: 978 "
                                     "characters printed.\n"))
      << text.standardOutput;
  ProgramRun const json = runProgram({RACE_EXPLORE, "--replay", "1*8 2*5 1", "--real", "--json"});
  ASSERT_EQ(0, json.exitStatus) << json.standardError;
  Json const report = Json::parse(json.standardOutput);
  EXPECT_EQ("real", report.at("threads"));
  EXPECT_TRUE(report.at("matches_simulation"));
  ProgramRun const simulated = runProgram({RACE_EXPLORE, "--replay", "1*8 2*5 1", "--json"});
  // The simulated report, with only its two thread fields changed, has to equal the real one as a
  // whole. A difference in any other field therefore fails the test without being listed here.
  Json expected = Json::parse(simulated.standardOutput);
  EXPECT_EQ("simulated", expected.at("threads"));
  expected["threads"] = "real";
  expected["matches_simulation"] = true;
  EXPECT_EQ(expected, report);
}

// Whatever its noise does, race-demo-noisy is race-demo: banner, whole blocks of the
// catalogue, trailer.
TEST(NoisyRuns, PrintOnlyBlocksOfTheCatalogue) {
  Exploration const catalogue = explore(raceDemoProgram());
  for (int seed = 1; seed <= 40; ++seed) {
    ProgramRun const run = runProgram({RACE_DEMO_NOISY, "--seed", std::to_string(seed)});
    ASSERT_EQ(0, run.exitStatus) << "seed " << seed << ": " << run.howItEnded();
    // With a seed given, nothing is written to standard error; without one, the seed is announced
    // there, as the next test expects.
    EXPECT_EQ("", run.standardError);
    demo_output::Parsed const parsed = demo_output::parse(run.standardOutput);
    // The blocks are worth checking only if the output could be split into them, so the test stops
    // here if it could not.
    ASSERT_TRUE(parsed.valid) << "seed " << seed << ": " << parsed.problem;
    for (std::string const& block : parsed.blocks) {
      EXPECT_TRUE(isCatalogued(catalogue, block)) << "seed " << seed << ": " << block;
    }
  }
}

TEST(NoisyRuns, NameTheirSeedWhenNoneIsGiven) {
  ProgramRun const run = runProgram({RACE_DEMO_NOISY});
  EXPECT_EQ(0, run.exitStatus);
  std::string const start = "race-demo-noisy: seed ";
  // Only the start is compared, because the seed itself is not known beforehand.
  EXPECT_EQ(0u, run.standardError.find(start)) << run.standardError;
  EXPECT_TRUE(demo_output::parse(run.standardOutput).valid);
}

struct NoisyUsage {
  char const* name;
  std::vector<std::string> arguments;
};

class NoisyUsageError : public testing::TestWithParam<NoisyUsage> {};

TEST_P(NoisyUsageError, EndsWithStatus2BeforeStarting) {
  std::vector<std::string> arguments = GetParam().arguments;
  // The program goes in front of the row's arguments, as the first element is what runProgram
  // starts.
  arguments.insert(arguments.begin(), RACE_DEMO_NOISY);
  ProgramRun const run = runProgram(arguments);
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ("", run.standardOutput);
  EXPECT_EQ(0u, run.standardError.find("usage: race-demo-noisy [--seed N]"));
}

INSTANTIATE_TEST_SUITE_P(Arguments, NoisyUsageError,
                         testing::Values(NoisyUsage{"NoNumber", {"--seed"}},
                                         NoisyUsage{"NotANumber", {"--seed", "x"}},
                                         NoisyUsage{"Negative", {"--seed", "-1"}},
                                         NoisyUsage{"Unknown", {"--fast"}}),
                         CaseName());

// Thirty runs starting from seed 7 use the seeds 7 to 36, one for each run.
TEST(NoisyObservation, ReportsSeedsAndCoverage) {
  ProgramRun const run =
      runProgram({RACE_EXPLORE, "--observe", "30", "--noise", "--seed", "7", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  Json const report = Json::parse(run.standardOutput);
  EXPECT_EQ(30, report.at("runs"));
  EXPECT_EQ(7, report.at("first_seed"));
  EXPECT_EQ(38, report.at("catalogue_size"));
  // Noise may change which blocks turn up, but must not produce one that the catalogue lacks.
  EXPECT_EQ(0, report.at("outside_catalogue"));
  EXPECT_EQ(static_cast<int>(report.at("blocks").size()), report.at("seen").get<int>());
  for (Json const& block : report.at("blocks")) {
    std::uint64_t const seed = block.at("seed");
    // Each block seen names a seed of this series: 7 is the first, and 7 + 30 = 37 is the first
    // one past it.
    EXPECT_TRUE(seed >= 7 && seed < 37) << block.dump();
  }
}

}  // namespace
