// race-explore as a user and a script run it: its JSON, the text of its catalogue and
// replays within 80 columns, --help and --version, command lines as a person may write them,
// messages that name their program, limits on what it is given, and output that cannot be
// written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "tests/explore/support/run_explore.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using explore_test_support::contains;
using explore_test_support::runExplore;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using run_program::StandardOutput;
using test_support::block;
using test_support::CaseName;

namespace {

using Json = nlohmann::json;

// Runs race-explore, and in one suite the programs beside it, and judges each run by its exit
// status, standard output and standard error. Single tests parse the JSON or look for pieces of
// the text, while the parameterised suites put rows of arguments through one test body. Where a
// test needs a full or closed standard output, or a limit on address space, it passes RunOptions
// along with the arguments. The tests share no variables, so each can run alone.
TEST(ExploreJson, ReportsStatesLengthsAndBlocks) {
  ProgramRun const run = runExplore({"--max-preemptions", "1", "--json"});
  // Json::parse throws on text that is not JSON, so a failed run has to end the test here, with
  // its standard error shown.
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  Json const report = Json::parse(run.standardOutput);
  EXPECT_GT(report.at("states").get<int>(), 0);
  EXPECT_EQ(1, report.at("max_preemptions").get<int>());
  // Vectors compare element by element, so order and repeats count too: after 0 and 26 the lengths
  // rise by 18, up to 98.
  EXPECT_EQ((std::vector<int>{0, 26, 44, 62, 80, 98}),
            report.at("lengths").get<std::vector<int>>());
  // With no blocks the loop below would pass without having checked one.
  ASSERT_FALSE(report.at("blocks").empty());
  for (Json const& block : report.at("blocks")) {
    EXPECT_TRUE(demo_output::parseBlocks(block.at("text").get<std::string>()).valid);
    EXPECT_LE(block.at("min_preemptions").get<int>(), 1);
    EXPECT_TRUE(block.at("schedule").is_string());
  }
}

TEST(ExploreJson, ReplayGivesTheOutputAndEveryStep) {
  ProgramRun const run = runExplore({"--replay", "1*8 2*5 1", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  Json const report = Json::parse(run.standardOutput);
  std::string const output = report.at("output").get<std::string>();
  EXPECT_EQ(0u, output.find(block(1, "112") + block(1, "1121"))) << output;
  // This schedule is already in its normal form, so it must come back letter for letter; others
  // may be rewritten, as ReplayHeader shows.
  EXPECT_EQ("1*8 2*5 1", report.at("schedule"));
  Json const& trace = report.at("trace");
  ASSERT_TRUE(trace.is_array());
  int prints = 0;
  for (Json const& step : trace) {
    prints += step.at("action") == "print" ? 1 : 0;
    EXPECT_TRUE(step.at("worker") == 1 || step.at("worker") == 2);
  }
  // Each print step has to account for one block of the output, so the trace and the text cannot
  // disagree unnoticed. The cast keeps the comparison between signed numbers.
  EXPECT_EQ(static_cast<int>(demo_output::parseBlocks(output).blocks.size()), prints);
}

// The number of blocks is taken from a JSON run and looked for in a plain one, both without a
// bound given, so the two modes must agree and the test holds no count of its own.
TEST(ExplorePlain, ListsTheCatalogueAndItsSummary) {
  ProgramRun const full = runExplore({"--json"});
  ASSERT_EQ(0, full.exitStatus) << full.standardError;
  std::size_t const blocks = Json::parse(full.standardOutput).at("blocks").size();
  ProgramRun const plain = runExplore({});
  ASSERT_EQ(0, plain.exitStatus) << plain.standardError;
  EXPECT_TRUE(contains(plain.standardOutput, std::to_string(blocks) + " distinct blocks"));
  EXPECT_TRUE(contains(plain.standardOutput, "C1 a1 a1 a2 a1"));
  EXPECT_TRUE(contains(plain.standardOutput, "states per second"));
  // The usual order's blocks need no preemption.
  EXPECT_TRUE(contains(plain.standardOutput, "    80            0  C2 a2 a2 a2  "))
      << plain.standardOutput;
}

struct ScheduleEcho {
  char const* name;
  char const* schedule;
  char const* firstLine;
};

class ReplayHeader : public testing::TestWithParam<ScheduleEcho> {};

TEST_P(ReplayHeader, EchoesTheScheduleAndCountsItsPreemptions) {
  ProgramRun const run = runExplore({"--replay", GetParam().schedule});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  // The first line is compared without its line break. Were there no line break, find would give
  // npos and substr the whole output.
  EXPECT_EQ(GetParam().firstLine, run.standardOutput.substr(0, run.standardOutput.find('\n')));
}

// The normalised form is expected only where it differs from what was typed: "1,1,1,2" gathers its
// three 1s into "1*3 2", while "2 1" has nothing to gather. The note about the mark * goes with
// one preemption or more, and the noun is singular for exactly one.
INSTANTIATE_TEST_SUITE_P(
    Schedules, ReplayHeader,
    testing::Values(ScheduleEcho{"Empty", "", "Schedule \"\": 0 preemptions"},
                    ScheduleEcho{"AllDefaults", "1 2 2",
                                 "Schedule \"1 2 2\", normalised \"1 2*2\": 0 preemptions"},
                    ScheduleEcho{"OnePreemption", "2 1",
                                 "Schedule \"2 1\": 1 preemption, marked *"},
                    ScheduleEcho{"TwoPreemptions", "1*8 2*5 1",
                                 "Schedule \"1*8 2*5 1\": 2 preemptions, marked *"},
                    ScheduleEcho{"Commas", "1,1,1,2",
                                 "Schedule \"1,1,1,2\", normalised \"1*3 2\": 1 preemption, "
                                 "marked *"}),
    CaseName());

struct CommandLine {
  char const* name;
  std::vector<std::string> arguments;
};

class TerminalWidth : public testing::TestWithParam<CommandLine> {};

TEST_P(TerminalWidth, EveryLineFitsIn80Columns) {
  ProgramRun const run = runExplore(GetParam().arguments);
  // Status 2, a usage error, would mean that the row never reached the mode it is there to
  // measure.
  ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.howItEnded();
  ASSERT_FALSE(run.standardOutput.empty());
  std::istringstream lines(run.standardOutput);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // getline has dropped the line break. size() counts bytes, which equal columns for ASCII; a
    // character of several bytes makes the check stricter, not looser.
    EXPECT_LE(line.size(), 80u) << "line " << number << ": " << line;
  }
}

// The longest replay has 54 + 49 + 2 + 3 + 1 = 109 choices, against 14 in each of the other two,
// so its step numbers reach three digits.
INSTANTIATE_TEST_SUITE_P(
    Modes, TerminalWidth,
    testing::Values(CommandLine{"Help", {"--help"}}, CommandLine{"Catalogue", {}},
                    CommandLine{"CatalogueUpToTwoPreemptions", {"--max-preemptions", "2"}},
                    CommandLine{"ReplayWithStaleReadingsAndLostWork", {"--replay", "1*8 2*5 1"}},
                    CommandLine{"ReplayWithADuplicate", {"--replay", "1*10 2*3 1"}},
                    CommandLine{"ReplayOfTheLongestSchedule", {"--replay", "1*54 2*49 1*2 2*3 1"}},
                    CommandLine{"Observation", {"--observe", "2", "--program", RACE_DEMO}}),
    CaseName());

TEST(ExploreHelp, GivesTheScheduleNotationTheStatusesAndExamples) {
  ProgramRun const run = runExplore({"--help"});
  EXPECT_EQ(0, run.exitStatus);
  for (char const* part :
       {"\"2*30\"", "stands for thirty 2s", "1 to 4", "commas", "The empty schedule \"\"",
        "Exit status:", "2  a usage error", "race-explore --replay \""}) {
    EXPECT_TRUE(contains(run.standardOutput, part)) << "--help does not say: " << part;
  }
}

TEST(ExploreVersion, IsTheProjectsVersion) {
  ProgramRun const run = runExplore({"--version"});
  EXPECT_EQ(0, run.exitStatus);
  // The literals around RACE_PROJECT_VERSION join it at compile time, so the macro must itself be
  // a string literal.
  EXPECT_EQ("race-explore " RACE_PROJECT_VERSION "\n", run.standardOutput);
}

class ExploreAccepts : public testing::TestWithParam<CommandLine> {};

TEST_P(ExploreAccepts, ACommandLineAsAPersonMayWriteIt) {
  ProgramRun const run = runExplore(GetParam().arguments);
  EXPECT_EQ(0, run.exitStatus) << run.howItEnded() << ": " << run.standardError;
}

// Zeros in front must not count against a number's range or length: the second row has more digits
// than a 64-bit number can need, yet its value is 1. In the third, the value after the equals sign
// contains spaces and is still one argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ExploreAccepts,
    testing::Values(CommandLine{"LeadingZeros", {"--max-preemptions", "0001", "--json"}},
                    CommandLine{"LeadingZerosBeyondTwentyDigits",
                                {"--max-preemptions", "000000000000000000000001", "--json"}},
                    CommandLine{"ValueAfterAnEqualsSign", {"--replay=1*8 2*5 1"}},
                    CommandLine{"EmptySchedule", {"--replay", ""}},
                    CommandLine{"HelpAmongOtherOptions", {"--replay", "1", "--help"}}),
    CaseName());

// The programs beside race-explore name themselves in what the driver they share reports.
struct OwnMessage {
  char const* name;
  // Unlike in CommandLine, the first element is the program to run.
  std::vector<std::string> arguments;
  char const* message;
};

class RealProgramMessages : public testing::TestWithParam<OwnMessage> {};

TEST_P(RealProgramMessages, NameTheProgramThatWroteThem) {
  RunOptions options;
  options.standardOutput = StandardOutput::deviceFull;
  ProgramRun const run = runProgram(GetParam().arguments, options);
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  std::string const& error = run.standardError;  // race-demo-gated's account of its steps first
  // Starting the search at size() - 2 steps over the final line break. For "a\nb\n", of size 4, it
  // starts at 2, finds the break at 1 and leaves "b\n". With a single line nothing is found, and
  // npos + 1 is 0, which leaves the whole text.
  std::string const last = error.substr(error.rfind('\n', error.size() - 2) + 1);
  EXPECT_EQ(GetParam().message, error.find('\n') + 1 == error.size() ? error : last);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RealProgramMessages,
    testing::Values(OwnMessage{"Noisy",
                               {RACE_DEMO_NOISY, "--seed", "1"},
                               "race-demo-noisy: cannot write to standard output\n"},
                    OwnMessage{"Gated",
                               {RACE_DEMO_GATED, "--schedule", ""},
                               "race-demo-gated: cannot write to standard output\n"}),
    CaseName());

// Two thousand counts of 999999 would take 2 GB expanded; refused, they take next to nothing.
TEST(ExploreUsageLimits, AVeryLongScheduleIsRefusedInLittleMemory) {
  std::string schedule;
  for (int i = 0; i < 2000; ++i) {
    // Adds up to 2000 * 999999 = 1999998000 choices, the number the message below must give, from
    // a text of only 18000 characters.
    schedule += "1*999999 ";
  }
  RunOptions options;
  if (!RACE_SANITIZED) {  // a sanitizer's runtime alone reserves more address space
    // 256 MiB, far less than the expanded schedule would need, so expanding it could not end in
    // the usage error expected below.
    options.addressSpaceLimitBytes = 256L << 20;
  }
  ProgramRun const run = runExplore({"--replay", schedule}, options);
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded() << ": " << run.standardError;
  EXPECT_EQ(0u, run.standardError.find("race-explore: the schedule has 1999998000 choices, but "
                                       "the run offers only "))
      << run.standardError;
}

// Under any limit on its memory, race-explore ends with a message, never with a signal; below
// some limit the program, or the worker library, cannot even be loaded, which the loader
// reports.
TEST(ExploreUsageLimits, RunningOutOfMemoryEndsWithAMessage) {
  if (RACE_SANITIZED) {
    GTEST_SKIP() << "sanitizer runtimes reserve more address space than any limit here allows";
  }
  ASSERT_EQ(0, runExplore({"--max-preemptions", "0"}).exitStatus);  // the workers built, unlimited
  // Both flags must be true at the end. Otherwise the range of limits might lie wholly on one
  // side, and the loop would pass having seen only one of the two endings.
  bool ranOut = false;
  bool finished = false;
  // On one thread, whose memory grows step by step with the search.
  for (long megabytes = 8; megabytes <= 192; megabytes += 8) {
    RunOptions options;
    options.addressSpaceLimitBytes = megabytes << 20;
    ProgramRun const run = runExplore({"--json", "--threads", "1"}, options);
    std::string const context =
        std::to_string(megabytes) + " MiB: " + run.howItEnded() + ", stderr: " + run.standardError;
    ASSERT_EQ(0, run.signal) << context;
    // This has to come before the check of status 1 below: a worker library that cannot be loaded
    // also ends with 1, but with the loader's message instead of race-explore's own.
    if ((run.exitStatus == 127 && contains(run.standardError, "error while loading shared")) ||
        (run.exitStatus == 1 && contains(run.standardError, "failed to map segment"))) {
      continue;  // race-explore, or the worker library, could not be loaded at all
    }
    if (run.exitStatus == 1) {
      EXPECT_EQ("race-explore: out of memory\n", run.standardError) << context;
      ranOut = true;
    } else {
      ASSERT_EQ(0, run.exitStatus) << context;
      finished = true;
    }
  }
  EXPECT_TRUE(ranOut) << "no limit in the range was too small for the exploration";
  EXPECT_TRUE(finished) << "no limit in the range was large enough for the exploration";
}

struct LostOutput {
  // A std::string, not a char const* as in the other tables: the name is joined at run time, and a
  // pointer into that temporary would dangle.
  std::string name;
  std::vector<std::string> arguments;
  StandardOutput standardOutput;
};

class ExploreLostOutput : public testing::TestWithParam<LostOutput> {};

TEST_P(ExploreLostOutput, EndsWithAMessageAndStatus1) {
  RunOptions options;
  options.standardOutput = GetParam().standardOutput;
  ProgramRun const run = runExplore(GetParam().arguments, options);
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  EXPECT_EQ("race-explore: cannot write to standard output\n", run.standardError);
}

// Every mode, with standard output on a full device and closed.
std::vector<LostOutput> lostOutputCases() {
  std::vector<std::pair<std::string, std::vector<std::string>>> const modes = {
      {"Catalogue", {"--max-preemptions", "1"}},
      {"Json", {"--max-preemptions", "1", "--json"}},
      {"Replay", {"--replay", "1*8 2*5 1"}},
      {"ReplayJson", {"--replay", "1*8 2*5 1", "--json"}},
      {"Observe", {"--observe", "1", "--program", RACE_DEMO}},
      {"Version", {"--version"}}};
  std::vector<LostOutput> cases;
  for (auto const& mode : modes) {
    // Each mode gives two cases, such as CatalogueDeviceFull and CatalogueClosed; the suffix keeps
    // their names distinct, as gtest requires.
    cases.push_back(LostOutput{mode.first + "DeviceFull", mode.second, StandardOutput::deviceFull});
    cases.push_back(LostOutput{mode.first + "Closed", mode.second, StandardOutput::closed});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, ExploreLostOutput, testing::ValuesIn(lostOutputCases()),
                         CaseName());

}  // namespace
