/*
 * Runs a program again and again, one run after another, and tallies the blocks found in its
 * output. observe sorts each finished run into one of two ends: a problem in words, or blocks
 * added to the counts. The other functions work on the Observation it returns, setting the blocks
 * seen against the catalogue, or find a program to run.
 */
#include "explore/observe/observe.h"

#include <unistd.h>

#include <algorithm>

#include "common/printable.h"
#include "common/run/run_program.h"
#include "explore/observe/run_blocks.h"

using common::printable;
using common::shortened;
using race_search::Exploration;
using race_search::isCatalogued;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace race_observe {

std::vector<BlockCount> Observation::byCount() const {
  std::vector<BlockCount> counts;
  for (auto const& counted : blockCounts) {
    counts.push_back(BlockCount{counted.first, counted.second});
  }
  // The map gives the blocks in text order and the sort is stable, so blocks with equal counts
  // stay in that order and the result is the same each time.
  std::stable_sort(counts.begin(), counts.end(),
                   [](BlockCount const& a, BlockCount const& b) { return a.count > b.count; });
  return counts;
}

int Observation::blocksPrinted() const {
  int printed = 0;
  for (auto const& counted : blockCounts) {
    printed += counted.second;
  }
  return printed;
}

namespace {

// The first line of what the run wrote on standard error, shortened, for its problem.
std::string errorExcerpt(ProgramRun const& run) {
  std::size_t const mostShown = 120;
  std::string const line = run.standardError.substr(0, run.standardError.find('\n'));
  // A line also counts as cut when the kept error text was truncated and has no line break: the
  // line then fills all that was kept, and its end is unknown.
  bool const shortened =
      line.size() > mostShown || (run.errorTruncated && line.size() == run.standardError.size());
  return line.empty() ? "" : ": " + line.substr(0, mostShown) + (shortened ? "..." : "");
}

// Why a run is left out of the counts, or nothing when it is sound.
std::string problemOf(ProgramRun const& run, Exploration const& catalogue, RunBlocks& parsed) {
  // Tested before the way the run ended, so a run over the limit is reported for its size even if
  // it also failed.
  if (run.outputExceeded) {
    return "printed more than race-demo can (over " + std::to_string(mostOutputKept) + " bytes)";
  }
  if (!run.succeeded()) {
    return run.howItEnded() + errorExcerpt(run);
  }
  // Reached by successful runs alone; for the others parsed stays empty.
  parsed = blocksOfRun(run.standardOutput, catalogue);
  return parsed.valid ? "" : parsed.problem;
}

// A problem as it is shown: what the program wrote may hold any byte.
std::string shown(std::string const& problem) {
  std::string const escaped = printable(problem);
  return escaped == problem ? problem
                            : escaped + " (bytes outside printable ASCII shown as escapes)";
}

}  // namespace

Observation observe(ObserveOptions const& options) {
  Observation observation;
  observation.noise = options.noise;
  observation.firstSeed = options.firstSeed;
  observation.runsAsked = options.runs;
  RunOptions runOptions;
  runOptions.timeout = options.timeout;
  runOptions.outputLimitBytes = mostOutputKept;
  runOptions.errorLimitBytes = mostErrorKept;
  runOptions.cancelDescriptor =
      options.cancellation != nullptr ? options.cancellation->descriptor() : -1;
  for (int i = 1; i <= options.runs; ++i) {
    // Run 1 takes firstSeed itself: with firstSeed 40, run 3 gets seed 42.
    std::uint64_t const seed = options.firstSeed + static_cast<std::uint64_t>(i - 1);
    ProgramRun const run =
        options.noise ? runProgram({options.program, "--seed", std::to_string(seed)}, runOptions)
                      : runProgram({options.program}, runOptions);
    // Leaving before the count goes up keeps a cancelled run out of runs, and its partial output
    // out of both counts and problems.
    if (run.cancelled) {
      break;
    }
    // A run that turns out to have a problem is counted here too.
    ++observation.runs;
    RunBlocks parsed;
    std::string const problem = problemOf(run, *options.catalogue, parsed);
    if (!problem.empty()) {
      observation.problems.push_back("run " + std::to_string(i) +
                                     (options.noise ? " (seed " + std::to_string(seed) + ")" : "") +
                                     ": " + shown(problem));
      continue;
    }
    for (std::string const& block : parsed.blocks) {
      ++observation.blockCounts[block];
      if (options.noise) {
        // emplace leaves an existing entry alone, so the seed kept is that of the first run that
        // printed the block.
        observation.seeds.emplace(block, seed);
      }
    }
  }
  observation.interrupted = observation.runs < options.runs;
  return observation;
}

int outsideCatalogue(Observation const& observation, Exploration const& catalogue) {
  int outside = 0;
  for (auto const& counted : observation.blockCounts) {
    outside += isCatalogued(catalogue, counted.first) ? 0 : 1;
  }
  return outside;
}

int cataloguedSeen(Observation const& observation, Exploration const& catalogue) {
  // Works on distinct blocks, not on how often they were printed: 5 seen with 2 outside gives 3.
  return static_cast<int>(observation.blockCounts.size()) -
         outsideCatalogue(observation, catalogue);
}

std::string programBesideThisOne(std::string const& name) {
  std::string self(4096, '\0');
  ssize_t const length = readlink("/proc/self/exe", &self[0], self.size());
  if (length <= 0) {
    return name;
  }
  // readlink writes no terminating null and returns the length, so the buffer is cut to that
  // length before the search for the slash.
  self.resize(static_cast<std::size_t>(length));
  std::string::size_type const slash = self.rfind('/');
  // The slash is kept: "/opt/tools/race-explore" gives "/opt/tools/" and then the name.
  return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}

}  // namespace race_observe
