// The real race-demo, run as a user runs it: whatever order its workers take, the output is
// the banner, whole blocks and the trailer; failures end with a message and status 1.
#include <gtest/gtest.h>

#include <regex>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "tests/support/busy_cores.h"
#include "tests/support/case_name.h"

using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using run_program::StandardOutput;
using test_support::BusyCores;
using test_support::CaseName;

namespace {

std::string const banner = demo_output::banner;

// A failed assertion here ends only this function, not the test that called it, so a caller that
// goes on to further runs has to look at HasFatalFailure itself. Status and standard error come
// first, so a failed run is reported by its own message before its output is parsed.
void expectWholeBlocks(ProgramRun const& run, int runNumber) {
  ASSERT_EQ(0, run.exitStatus) << "run " << runNumber << ": " << run.howItEnded()
                               << "; stderr: " << run.standardError;
  EXPECT_EQ("", run.standardError) << "run " << runNumber;
  demo_output::Parsed parsed = demo_output::parse(run.standardOutput);
  ASSERT_TRUE(parsed.valid) << "run " << runNumber << ": " << parsed.problem << "\nwhole output:\n"
                            << run.standardOutput;
}

struct RepeatCase {
  char const* name;
  int runs;
  bool coresBusy;
};

class RepeatedRuns : public testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedRuns, EveryOutputHoldsOnlyWholeBlocks) {
  RepeatCase const& c = GetParam();
  // Null for the idle case. Otherwise the spinning threads last until the test body is left, by
  // the early return too, and are joined there.
  std::unique_ptr<BusyCores> load(c.coresBusy ? new BusyCores : nullptr);
  for (int i = 0; i < c.runs; ++i) {
    expectWholeBlocks(runProgram({RACE_DEMO}), i);
    // Stops at the first bad run; otherwise up to 200 runs could each print a whole output.
    if (HasFatalFailure()) {
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Load, RepeatedRuns,
                         testing::Values(RepeatCase{"IdleMachine", 200, false},
                                         RepeatCase{"EveryCoreBusy", 100, true}),
                         CaseName());

TEST(Arguments, AreIgnored) {
  expectWholeBlocks(runProgram({RACE_DEMO, "--help"}), 0);
  expectWholeBlocks(runProgram({RACE_DEMO, "-x", "1", "2", ""}), 1);
}

struct OutputFailureCase {
  char const* name;
  StandardOutput standardOutput;
};

class UnwritableOutput : public testing::TestWithParam<OutputFailureCase> {};

// The entire standard error is compared, not just searched, so an extra message fails the test as
// surely as a missing one.
TEST_P(UnwritableOutput, EndsWithAMessageAndStatus1) {
  RunOptions options;
  options.standardOutput = GetParam().standardOutput;
  ProgramRun run = runProgram({RACE_DEMO}, options);
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  EXPECT_EQ("race-demo: cannot write to standard output\n", run.standardError);
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableOutput,
                         testing::Values(OutputFailureCase{"DeviceFull",
                                                           StandardOutput::deviceFull},
                                         OutputFailureCase{"Closed", StandardOutput::closed}),
                         CaseName());

// With 64 MiB thread stacks, a tight address space leaves no room for one or both workers.
TEST(ResourceLimits, AFailedStartIsReportedNeverACrash) {
  if (RACE_SANITIZED) {
    GTEST_SKIP() << "sanitizer runtimes reserve more address space than any limit here allows";
  }
  // regex_match has to cover all of standard error, so exactly one message line is accepted. The
  // group captures the worker's number, and `.+` demands some reason after the colon.
  std::regex const startFailure("race-demo: cannot start worker thread ([12]): .+\n");
  // Indexed by worker number, 1 or 2; entry 0 stays unused.
  bool failedFor[3] = {false, false, false};
  // Tries 61 limits, 16 to 256 MiB in steps of 4, because the point where a start begins to fail
  // depends on the system.
  for (long megabytes = 16; megabytes <= 256; megabytes += 4) {
    RunOptions options;
    options.stackLimitBytes = 64L << 20;
    options.addressSpaceLimitBytes = megabytes << 20;
    ProgramRun run = runProgram({RACE_DEMO}, options);
    std::string const context = "address space " + std::to_string(megabytes) +
                                " MiB: " + run.howItEnded() + ", stderr: " + run.standardError;
    ASSERT_EQ(0, run.signal) << context;
    // Only the beginning is compared, as blocks may follow; the banner has to be there even when a
    // start fails.
    ASSERT_EQ(0, run.standardOutput.compare(0, banner.size(), banner)) << context;
    std::smatch failure;
    if (run.exitStatus == 1) {
      ASSERT_TRUE(std::regex_match(run.standardError, failure, startFailure)) << context;
      failedFor[std::stoi(failure[1])] = true;
    } else {
      // A run that did not end with status 1 has to be a complete success, with every block and
      // the trailer whole.
      ASSERT_EQ(0, run.exitStatus) << context;
      ASSERT_TRUE(demo_output::parse(run.standardOutput).valid) << context;
    }
  }
  // Without these two checks the loop would also pass if no start had ever failed.
  EXPECT_TRUE(failedFor[1]) << "no limit in the range made worker 1's start fail";
  EXPECT_TRUE(failedFor[2]) << "no limit in the range made worker 2's start fail";
}

}  // namespace
