/*
 * Runs a program again and again, one run after another, and folds the runs into one tally: a run
 * that exits with zero and parses adds its blocks to the counts, while any other adds a single
 * problem line instead. A separate helper finds a sibling executable through the running one's
 * /proc link.
 */
#include "observe.h"

#include <unistd.h>

#include "demo_output.h"
#include "run_program.h"

Observation observe(std::string const& program, int runs) {
  Observation observation;
  for (int i = 1; i <= runs; ++i) {
    ProgramRun const run = runProgram({program});
    ++observation.runs;
    if (run.exitStatus != 0) {
      observation.problems.push_back("run " + std::to_string(i) + ": " + run.howItEnded() +
                                     (run.standardError.empty() ? "" : ": ") + run.standardError);
      continue;
    }
    demo_output::Parsed const parsed = demo_output::parse(run.standardOutput);
    if (!parsed.valid) {
      observation.problems.push_back("run " + std::to_string(i) + ": " + parsed.problem);
      continue;
    }
    for (std::string const& block : parsed.blocks) {
      ++observation.blockCounts[block];
    }
  }
  return observation;
}

std::string programBesideThisOne(std::string const& name) {
  std::string self(4096, '\0');
  ssize_t const length = readlink("/proc/self/exe", &self[0], self.size());
  if (length <= 0) {
    return name;
  }
  // readlink writes no terminating null, so its return value is the only mark of where the path
  // ends.
  self.resize(static_cast<std::size_t>(length));
  std::string::size_type const slash = self.rfind('/');
  return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}
