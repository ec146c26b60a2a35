// Ending every build of a worker file at once, for the whole process: from a signal handler
// or another thread, the compiler, linker or disassembler run in progress is ended with all it
// started, and each build in progress, and each one started afterwards, throws BuildInterrupted.
#ifndef RACE_EXPLORE_BUILD_INTERRUPTION_H
#define RACE_EXPLORE_BUILD_INTERRUPTION_H

#include <stdexcept>
#include <string>
#include <vector>

#include "common/run/run_program.h"

namespace race_worker_build {

// What a build throws once builds are interrupted; what() says which build it ended. It is
// no Refusal: the file is not at fault, and code that keeps a refusal as a lesson's outcome
// lets this pass to whoever stopped the work. The build's private folder is removed on the
// way out, and nothing of it is left in the cache.
struct BuildInterrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Async-signal-safe, and for the rest of the process: builds are never resumed.
void interruptBuilds();

// Runs one step of the build of `building` (a file's name, for the message) as runProgram
// does, ended at once by interruptBuilds(). Throws BuildInterrupted when builds are
// interrupted before, during or right after the run.
run_program::ProgramRun runBuildStep(std::vector<std::string> const& arguments,
                                     run_program::RunOptions options, std::string const& building);

}  // namespace race_worker_build

#endif
