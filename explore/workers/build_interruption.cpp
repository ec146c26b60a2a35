// One flag and one Cancellation for the process. The Cancellation is made by the first build,
// never in a signal handler, and kept to the end: a handler that comes during exit still finds
// its pipe. interruptBuilds() sets the flag before it looks for the Cancellation, and a build
// publishes the Cancellation before it reads the flag, so that a build that finds the flag
// clear has a pipe that the interruption will make readable.
#include "explore/workers/build_interruption.h"

#include <atomic>

#include "common/run/cancellation.h"

using run_program::Cancellation;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace race_worker_build {

namespace {

std::atomic<bool> interrupted{false};
std::atomic<Cancellation const*> published{nullptr};

Cancellation const& buildCancellation() {
  static Cancellation const* const made = new Cancellation;
  published.store(made);
  return *made;
}

void throwIfInterrupted(std::string const& building) {
  if (interrupted.load()) {
    throw BuildInterrupted("interrupted while building " + building);
  }
}

}  // namespace

void interruptBuilds() {
  interrupted.store(true);
  if (Cancellation const* const cancellation = published.load()) {
    cancellation->cancel();
  }
}

ProgramRun runBuildStep(std::vector<std::string> const& arguments, RunOptions options,
                        std::string const& building) {
  options.cancelDescriptor = buildCancellation().descriptor();
  throwIfInterrupted(building);
  ProgramRun run = runProgram(arguments, options);
  throwIfInterrupted(building);
  return run;
}

}  // namespace race_worker_build
