// The child-process runner that the tests and race-explore's --observe rely on: a child can
// neither hang the caller nor hide how it ended, and sees none of the runner's descriptors.
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <sstream>

#include "case_name.h"

namespace {

using std::chrono::milliseconds;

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
  int const savedInput = dup(0);
  ASSERT_EQ(0, dup2(pipeEnds[0], 0));
  RunOptions options;
  options.timeout = milliseconds(20000);
  ProgramRun const run = runProgram({RACE_STAND_IN, "read-input"}, options);
  dup2(savedInput, 0);
  close(savedInput);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_TRUE(run.succeeded()) << run.howItEnded();
  EXPECT_EQ("0\n", run.standardOutput);
}

TEST(ProgramRunner, KillsAProgramThatOutlivesItsTimeWithItsWholeGroup) {
  // As the orphaned grandchild's reaper, this process learns how it ended.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  RunOptions options;
  options.timeout = milliseconds(500);
  ProgramRun const run = runProgram({RACE_STAND_IN, "hang"}, options);
  EXPECT_TRUE(run.timedOut);
  EXPECT_FALSE(run.succeeded());
  EXPECT_EQ("timed out after 0.5 s", run.howItEnded());
  int const grandchild = std::atoi(run.standardOutput.c_str());
  ASSERT_GT(grandchild, 0) << "stdout: " << run.standardOutput;
  int status = 0;
  ASSERT_EQ(grandchild, waitpid(grandchild, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the grandchild was left running and ended by itself";
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

struct ExitCase {
  char const* name;
  void (*childSignal)(int);
  char const* status;
  int expected;
};

class ChildStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ChildStatus, IsReportedWhateverTheInheritedChildSignal) {
  std::signal(SIGCHLD, GetParam().childSignal);
  ProgramRun const run = runProgram({RACE_STAND_IN, "exit", GetParam().status});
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

TEST_P(RunnerDescriptors, AreAllReleasedAfterTheRun) {
  int const before = openDescriptorCount();
  RunOptions options;
  options.standardOutput = GetParam().standardOutput;
  runProgram(GetParam().arguments, options);
  EXPECT_EQ(before, openDescriptorCount());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RunnerDescriptors,
    testing::Values(
        RunnerPath{"Captured", {RACE_STAND_IN, "exit", "0"}, StandardOutput::captured},
        RunnerPath{"DeviceFull", {RACE_STAND_IN, "exit", "0"}, StandardOutput::deviceFull},
        RunnerPath{"Closed", {RACE_STAND_IN, "exit", "0"}, StandardOutput::closed},
        RunnerPath{"NoSuchProgram", {"/nonexistent/program"}, StandardOutput::captured}),
    CaseName());

}  // namespace
