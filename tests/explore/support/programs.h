// The worker files the tests explore, each built once for the whole test program through
// the same mechanism as `race-explore --workers`: race-demo's own workers, and the variants
// in tests/explore/variants/, and those made from another file by a stated change.
#ifndef RACE_EXPLORE_TEST_PROGRAMS_H
#define RACE_EXPLORE_TEST_PROGRAMS_H

#include <string>
#include <utility>
#include <vector>

#include "explore/workers/worker_program.h"

namespace explore_test_support {

race_worker_build::WorkerProgram const& raceDemoProgram();

// tests/explore/variants/NAME.cpp, or for a variant that is another file with a few changes
// (race-demo's workers at two passes, say) that file so changed, written in the build folder.
std::string variantPath(std::string const& name);
race_worker_build::WorkerProgram const& variantProgram(std::string const& name);

using TextChanges = std::vector<std::pair<std::string, std::string>>;

// The text of `file` with the first `from` of each change replaced by its `to`; a change
// whose `from` is not there fails the test.
std::string fileWithChanges(std::string const& file, TextChanges const& changes);

// race-demo's own workers, src/workers.cpp, so changed.
std::string raceDemoWith(TextChanges const& changes);

// The line of `file` that holds `text` first, from 1; 0 if none does.
int lineHolding(std::string const& file, std::string const& text);

}  // namespace explore_test_support

#endif
