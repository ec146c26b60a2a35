// The progress of a long search on standard error, driven by a clock the test sets: nothing
// in the first second; then on a terminal one line written over in place and cleared at the
// end, and elsewhere a line a second, each with the states, their rate, the memory and the
// preemption bound.
#include "explore/cli/progress_line.h"

#include <gtest/gtest.h>

#include <sstream>

using race_explore::ProgressLine;
using race_search::ExploreProgress;

namespace {

using std::chrono::milliseconds;

class ProgressLineTest : public testing::Test {
 protected:
  ProgressLine::Clock::time_point const start =
      ProgressLine::Clock::time_point() + std::chrono::hours(1);
  std::ostringstream out;

  void updateAt(ProgressLine& line, int millisecondsIn, std::size_t states, int bound) {
    line.update(ExploreProgress{states, states, bound, 0}, 12 * 1024 * 1024,
                start + milliseconds(millisecondsIn));
  }
};

TEST_F(ProgressLineTest, ASearchOfLessThanASecondWritesNothing) {
  for (bool const terminal : {true, false}) {
    ProgressLine line(out, terminal, start);
    updateAt(line, 100, 5000, 0);
    updateAt(line, 999, 90000, 2);
    line.end();
    EXPECT_EQ("", out.str()) << (terminal ? "on a terminal" : "elsewhere");
  }
}

TEST_F(ProgressLineTest, OnATerminalOneLineIsWrittenOverAndClearedAtTheEnd) {
  ProgressLine line(out, true, start);
  updateAt(line, 500, 1000, 0);
  updateAt(line, 2000, 3000000, 3);
  updateAt(line, 2100, 3200000, 4);
  line.end();
  EXPECT_EQ(
      "\rexploring: 3000000 states, 1500000 a second, 12 MB; preemption bound 3\033[K"
      "\rexploring: 3200000 states, 1523809 a second, 12 MB; preemption bound 4\033[K"
      "\r\033[K",
      out.str());
}

TEST_F(ProgressLineTest, ElsewhereALineASecondAtMost) {
  ProgressLine line(out, false, start);
  updateAt(line, 1000, 2000, 0);
  updateAt(line, 1500, 3000, 0);
  updateAt(line, 1999, 4000, 1);
  updateAt(line, 2000, 6000, 1);
  line.end();
  EXPECT_EQ(
      "exploring: 2000 states, 2000 a second, 12 MB; preemption bound 0\n"
      "exploring: 6000 states, 3000 a second, 12 MB; preemption bound 1\n",
      out.str());
}

}  // namespace
