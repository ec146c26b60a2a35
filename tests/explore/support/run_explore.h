// race-explore, as the tests built beside it run it: RACE_EXPLORE names it in each test file
// that includes this.
#ifndef RACE_EXPLORE_TEST_RUN_EXPLORE_H
#define RACE_EXPLORE_TEST_RUN_EXPLORE_H

#include <string>
#include <vector>

#include "common/run/run_program.h"

namespace explore_test_support {

inline run_program::ProgramRun runExplore(std::vector<std::string> arguments,
                                          run_program::RunOptions const& options = {}) {
  arguments.insert(arguments.begin(), RACE_EXPLORE);
  return run_program::runProgram(arguments, options);
}

inline bool contains(std::string const& text, std::string const& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace explore_test_support

#endif
