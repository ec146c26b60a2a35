// The child-process runner that the tests and race-explore's --observe rely on: a child can
// neither hang the caller, nor hide how it ended, nor leave a process behind, nor fill the
// caller's memory, and sees none of the runner's descriptors.
#include "common/run/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/run/cancellation.h"
#include "tests/support/case_name.h"

using run_program::Cancellation;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using run_program::StandardOutput;
using test_support::CaseName;

namespace {

using std::chrono::milliseconds;

// Reading stops at the first token that is not a number, or at the end. The set sorts the numbers
// and drops duplicates.
std::set<int> numbersIn(std::string const& text) {
  std::set<int> numbers;
  std::istringstream lines(text);
  int number;
  while (lines >> number) {
    numbers.insert(number);
  }
  return numbers;
}

// The descriptors above 2 that this process would pass on to any program it executes.
std::set<int> inheritableDescriptors() {
  std::set<int> open;
  for (int fd = 3; fd < 1024; ++fd) {
    int const flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      open.insert(fd);
    }
  }
  return open;
}

// Counts descriptors 0 to 1023 whether or not they are close-on-exec, so that a leak shows even if
// no child could inherit it.
int openDescriptorCount() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
  }
  return count;
}

TEST(ProgramRunner, GivesTheChildAnEmptyStandardInput) {
  // Were the child to inherit this standard input, it would wait on the pipe for ever.
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  // Keeps the real standard input so that it can be put back. The pipe's write end stays open
  // during the run, so a reader of this pipe would never see its end.
  int const savedInput = dup(0);
  ASSERT_EQ(0, dup2(pipeEnds[0], 0));
  RunOptions options;
  // Turns a child stuck on its input into a failed test instead of a hung one.
  options.timeout = milliseconds(20000);
  ProgramRun const run = runProgram({RACE_STAND_IN, "read-input"}, options);
  // Standard input is restored before any expectation is checked, so later tests get the original
  // even if this one fails.
  dup2(savedInput, 0);
  close(savedInput);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_TRUE(run.succeeded()) << run.howItEnded();
  EXPECT_EQ("0\n", run.standardOutput);
}

struct RunnerCase {
  char const* name;
  std::vector<std::string> arguments;
};

// Each pid the stand-in printed, one a line.
std::vector<int> pidsIn(std::string const& text) {
  std::set<int> const numbers = numbersIn(text);
  return std::vector<int>(numbers.begin(), numbers.end());
}

// After a run, none of its processes may exist any more, not even as a zombie: the runner
// has ended and reaped them all.
void expectAllGone(std::vector<int> const& pids, std::string const& output) {
  // An empty list would let the loop below pass without having checked anything.
  ASSERT_FALSE(pids.empty()) << "the stand-in printed no pid: " << output;
  for (int pid : pids) {
    errno = 0;
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
    // existing, so ESRCH proves that the process was reaped as well as ended; another error, such
    // as EPERM, would not.
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH)
        << "process " << pid << " of the run still exists after it";
  }
}

// `leftRunning` is the number of processes that outlive the program itself; `howItEnded` is the
// exact wording expected, singular for 1 and plural for 3.
struct LeftBehind {
  char const* name;
  std::vector<std::string> arguments;
  int leftRunning;
  char const* howItEnded;
};

class ProcessesLeftBehind : public testing::TestWithParam<LeftBehind> {};

TEST_P(ProcessesLeftBehind, AreEndedCountedAndFailTheRun) {
  RunOptions options;
  // Far shorter than the 300 s that the sleepers last: a runner that merely waited for them would
  // time out, and the timedOut check below would catch it.
  options.timeout = milliseconds(60000);
  ProgramRun const run = runProgram(GetParam().arguments, options);
  EXPECT_FALSE(run.succeeded());
  EXPECT_FALSE(run.timedOut) << run.howItEnded();
  // The program itself exits with 0, so only the processes it left behind can make the run a
  // failure.
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ(GetParam().leftRunning, run.leftRunning);
  EXPECT_EQ(GetParam().howItEnded, run.howItEnded());
  expectAllGone(pidsIn(run.standardOutput), run.standardOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProcessesLeftBehind,
    testing::Values(
        LeftBehind{"OneSleeper", {RACE_STAND_IN, "leave", "1"}, 1, "left 1 process running"},
        LeftBehind{"ThreeSleepers", {RACE_STAND_IN, "leave", "3"}, 3, "left 3 processes running"},
        LeftBehind{"ASleeperInASessionOfItsOwn",
                   {RACE_STAND_IN, "escape-and-exit"},
                   1,
                   "left 1 process running"}),
    CaseName());

class ProgramThatHangs : public testing::TestWithParam<RunnerCase> {};

TEST_P(ProgramThatHangs, IsKilledAfterItsTimeWithEverythingItStarted) {
  RunOptions options;
  options.timeout = milliseconds(500);
  ProgramRun const run = runProgram(GetParam().arguments, options);
  EXPECT_TRUE(run.timedOut);
  EXPECT_FALSE(run.succeeded());
  EXPECT_EQ("timed out after 0.5 s", run.howItEnded());
  expectAllGone(pidsIn(run.standardOutput), run.standardOutput);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramThatHangs,
                         testing::Values(RunnerCase{"WithAGrandchildInItsGroup",
                                                    {RACE_STAND_IN, "hang"}},
                                         RunnerCase{"WithAGrandchildInASessionOfItsOwn",
                                                    {RACE_STAND_IN, "escape-and-hang"}}),
                         CaseName());

TEST(ProgramRunner, EndsARunThatWritesMoreThanItsLimitAndDropsTheOutput) {
  RunOptions options;
  options.outputLimitBytes = 65536;
  options.timeout = milliseconds(60000);
  ProgramRun const run = runProgram({RACE_STAND_IN, "flood-output"}, options);
  EXPECT_TRUE(run.outputExceeded);
  EXPECT_FALSE(run.timedOut) << "the limit, not the time, must end it";
  EXPECT_FALSE(run.succeeded());
  EXPECT_EQ("printed more than 65536 bytes", run.howItEnded());
  EXPECT_EQ("", run.standardOutput);
}

TEST(ProgramRunner, KeepsOnlyTheStartOfALongStandardError) {
  RunOptions options;
  options.errorLimitBytes = 1000;
  ProgramRun const run = runProgram({RACE_STAND_IN, "write-error", "3000000"}, options);
  EXPECT_TRUE(run.succeeded()) << run.howItEnded();
  EXPECT_TRUE(run.errorTruncated);
  EXPECT_EQ(std::string(1000, 'e'), run.standardError);
}

// The stand-in tells its grandchild's pid through a FIFO once it has started it, and only
// then is the run cancelled: the order is the FIFO's, not a sleep's.
TEST(ProgramRunner, ACancelledRunEndsAtOnceWithEverythingItStarted) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char directory[] = "/tmp/race-runner-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  std::string const fifo = std::string(directory) + "/told";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  Cancellation const cancellation;
  RunOptions options;
  // Ten minutes, so that a prompt end can only come from the cancellation.
  options.timeout = milliseconds(600000);
  options.cancelDescriptor = cancellation.descriptor();
  ProgramRun run;
  // runProgram blocks until the run is over, so it needs a thread of its own while this one waits
  // and cancels. `run` is written there and may be read only after the join.
  std::thread running([&] { run = runProgram({RACE_STAND_IN, "hang-telling", fifo}, options); });
  std::string told;
  {
    // Opening a FIFO for reading blocks until a writer opens it, and getline then waits for the
    // pid line. When it returns, the grandchild has been started.
    std::ifstream fromTheStandIn(fifo);
    std::getline(fromTheStandIn, told);
  }
  cancellation.cancel();
  running.join();
  // The FIFO goes first, because rmdir removes only an empty directory.
  unlink(fifo.c_str());
  rmdir(directory);
  EXPECT_TRUE(run.cancelled);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ("interrupted", run.howItEnded());
  expectAllGone(pidsIn(told), told);
}

struct ExitCase {
  char const* name;
  void (*childSignal)(int);
  char const* status;
  int expected;
};

class ChildStatus : public testing::TestWithParam<ExitCase> {};

// With SIGCHLD ignored, POSIX systems discard the status of an ended child, and waiting for it
// fails with ECHILD. The runner has to report the right status even when its caller has set that.
TEST_P(ChildStatus, IsReportedWhateverTheInheritedChildSignal) {
  std::signal(SIGCHLD, GetParam().childSignal);
  ProgramRun const run = runProgram({RACE_STAND_IN, "exit", GetParam().status});
  // The setting belongs to the whole process, so it is put back before the checks and does not
  // reach later tests.
  std::signal(SIGCHLD, SIG_DFL);
  EXPECT_EQ("", run.failure);
  EXPECT_EQ(GetParam().expected, run.exitStatus) << run.howItEnded();
}

INSTANTIATE_TEST_SUITE_P(Statuses, ChildStatus,
                         testing::Values(ExitCase{"ThreeWithChildSignalIgnored", SIG_IGN, "3", 3},
                                         ExitCase{"ZeroWithChildSignalIgnored", SIG_IGN, "0", 0},
                                         ExitCase{"ThreeWithTheDefault", SIG_DFL, "3", 3}),
                         CaseName());

TEST(ProgramRunner, PassesNoDescriptorOfItsOwnToTheChild) {
  // Taken before the run: whatever started this test may have left descriptors open, and the child
  // may rightly have those. Any other number it prints came from the runner.
  std::set<int> const inherited = inheritableDescriptors();
  ProgramRun const run = runProgram({RACE_STAND_IN, "descriptors"});
  ASSERT_TRUE(run.succeeded()) << run.howItEnded();
  std::set<int> const seen = numbersIn(run.standardOutput);
  for (int fd : seen) {
    EXPECT_EQ(1u, inherited.count(fd))
        << "the child has descriptor " << fd << ", which the runner opened";
  }
}

struct RunnerPath {
  char const* name;
  std::vector<std::string> arguments;
  StandardOutput standardOutput;
};

class RunnerDescriptors : public testing::TestWithParam<RunnerPath> {};

// The run's result is ignored on purpose, since NoSuchProgram cannot succeed; only the descriptor
// count before and after matters.
TEST_P(RunnerDescriptors, AreAllReleasedAfterTheRun) {
  int const before = openDescriptorCount();
  RunOptions options;
  options.standardOutput = GetParam().standardOutput;
  runProgram(GetParam().arguments, options);
  EXPECT_EQ(before, openDescriptorCount());
}

// The cases cover each kind of standard output and a program that cannot be executed, where the
// clean-up follows a failed start.
INSTANTIATE_TEST_SUITE_P(
    Paths, RunnerDescriptors,
    testing::Values(
        RunnerPath{"Captured", {RACE_STAND_IN, "exit", "0"}, StandardOutput::captured},
        RunnerPath{"DeviceFull", {RACE_STAND_IN, "exit", "0"}, StandardOutput::deviceFull},
        RunnerPath{"Closed", {RACE_STAND_IN, "exit", "0"}, StandardOutput::closed},
        RunnerPath{"NoSuchProgram", {"/nonexistent/program"}, StandardOutput::captured}),
    CaseName());

}  // namespace
