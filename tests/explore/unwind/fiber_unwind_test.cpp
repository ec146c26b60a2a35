// The fiber switches' call frame information: stopped at any instruction of a switch, into
// a fiber or out of it at a platform call, a debugger unwinds the context it is in right to
// its outermost frame (main, or a fiber's trampoline), never into garbage.
#include <gtest/gtest.h>

#include <sstream>

#include "common/run/run_program.h"

using run_program::ProgramRun;
using run_program::runProgram;

namespace {

struct Backtrace {
  std::string where;  // "race_fiber_switch+N", "race_suspend_here+N"
  std::vector<std::string> frames;
};

std::vector<Backtrace> backtracesIn(std::string const& gdbOutput) {
  std::vector<Backtrace> backtraces;
  std::istringstream lines(gdbOutput);
  std::string line;
  std::string const marker = "--- backtrace at ";
  while (std::getline(lines, line)) {
    if (line.compare(0, marker.size(), marker) == 0) {
      backtraces.push_back(Backtrace{line.substr(marker.size()), {}});
    } else if (!backtraces.empty() && !line.empty() && line[0] == '#') {
      backtraces.back().frames.push_back(line);
    }
  }
  return backtraces;
}

bool isOutermost(std::string const& frame) {
  return frame.find(" in main () ") != std::string::npos ||
         frame.find(" in race_worker_trampoline () ") != std::string::npos;
}

TEST(FiberUnwinding, EveryInstructionOfTheSwitchUnwindsToTheOutermostFrame) {
  ProgramRun const run =
      runProgram({RACE_GDB, "-batch", "-nx", "-x", RACE_STEP_SCRIPT, RACE_FIBER_PROBE});
  ASSERT_EQ(0, run.exitStatus) << run.howItEnded() << "\n" << run.standardError;
  ASSERT_NE(std::string::npos, run.standardOutput.find("--- done")) << run.standardOutput;
  std::vector<Backtrace> const backtraces = backtracesIn(run.standardOutput);
  ASSERT_LE(40u, backtraces.size()) << "both switches were not stepped through:\n"
                                    << run.standardOutput;
  for (Backtrace const& backtrace : backtraces) {
    ASSERT_FALSE(backtrace.frames.empty()) << backtrace.where;
    std::string whole;
    for (std::string const& frame : backtrace.frames) {
      whole += frame + "\n";
    }
    EXPECT_TRUE(isOutermost(backtrace.frames.back()))
        << "at " << backtrace.where << " the backtrace does not reach main or the trampoline:\n"
        << whole;
    EXPECT_EQ(std::string::npos, whole.find("?? ("))
        << "at " << backtrace.where << " an unknown frame:\n"
        << whole;
  }
}

}  // namespace
