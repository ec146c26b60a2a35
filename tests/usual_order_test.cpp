// race-demo's own driver and workers on a test platform whose sleep returns only after worker
// 2 has ended, and whose thread start can be made to fail: the order of events is forced, so
// the whole output is known to the character.
#include <gtest/gtest.h>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using test_support::CaseName;
using test_support::usualOrderOutput;
using test_support::workerOneAloneOutput;

namespace {

std::string const banner = demo_output::banner;

// The platform's sleep holds worker 1 back until worker 2 has ended, so the output can be compared
// character by character rather than parsed.
TEST(UsualOrder, PrintsTheTwelveBlocksOfTheUsualOrder) {
  ProgramRun run = runProgram({RACE_DEMO_USUAL_ORDER});
  EXPECT_EQ(0, run.exitStatus) << run.howItEnded();
  EXPECT_EQ("", run.standardError);
  EXPECT_EQ(usualOrderOutput(), run.standardOutput);
}

// Compares two runs with each other, so it fails only when the arguments make a difference,
// whatever the output is.
TEST(UsualOrder, ArgumentsChangeNothing) {
  ProgramRun plain = runProgram({RACE_DEMO_USUAL_ORDER});
  ProgramRun withArguments =
      runProgram({RACE_DEMO_USUAL_ORDER, "--help", "-v", "25", "", "thread1"});
  EXPECT_EQ(plain.exitStatus, withArguments.exitStatus);
  EXPECT_EQ(plain.standardOutput, withArguments.standardOutput);
  EXPECT_EQ(plain.standardError, withArguments.standardError);
}

// `failingStart` is the number, as text, of the thread start that is to fail, counted from 1.
struct FailedStartCase {
  char const* name;
  char const* failingStart;
  std::string expectedOutput;
  std::string expectedError;
};

class FailedStart : public testing::TestWithParam<FailedStartCase> {};

TEST_P(FailedStart, WaitsForWhatStartedAndReportsTheReason) {
  FailedStartCase const& c = GetParam();
  RunOptions options;
  // Set for the child through its environment. The platform opens its gate when it refuses a
  // start, so a worker already sleeping wakes instead of waiting for ever.
  options.environment = {{"RACE_TEST_FAIL_START", c.failingStart}};
  ProgramRun run = runProgram({RACE_DEMO_USUAL_ORDER}, options);
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  EXPECT_EQ(c.expectedError, run.standardError);
  EXPECT_EQ(c.expectedOutput, run.standardOutput);
}

// When the first start fails, nothing follows the banner. When the second fails, worker 1 is
// already running, and its six blocks have to appear in full before the program ends with status
// 1. Neither output has the trailer. The reason is the system's text for EAGAIN.
INSTANTIATE_TEST_SUITE_P(
    Workers, FailedStart,
    testing::Values(FailedStartCase{"Worker1", "1", banner,
                                    "race-demo: cannot start worker thread 1: Resource temporarily "
                                    "unavailable\n"},
                    FailedStartCase{"Worker2", "2", workerOneAloneOutput(),
                                    "race-demo: cannot start worker thread 2: Resource temporarily "
                                    "unavailable\n"}),
    CaseName());

}  // namespace
