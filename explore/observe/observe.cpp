#include "observe.h"

#include <unistd.h>

#include <algorithm>

#include "run_blocks.h"
#include "run_program.h"

std::vector<BlockCount> Observation::byCount() const {
  std::vector<BlockCount> counts;
  for (auto const& counted : blockCounts) {
    counts.push_back(BlockCount{counted.first, counted.second});
  }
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

Observation observe(ObserveOptions const& options) {
  Observation observation;
  observation.noise = options.noise;
  observation.firstSeed = options.firstSeed;
  RunOptions runOptions;
  runOptions.timeout = options.timeout;
  for (int i = 1; i <= options.runs; ++i) {
    std::uint64_t const seed = options.firstSeed + static_cast<std::uint64_t>(i - 1);
    ProgramRun const run =
        options.noise ? runProgram({options.program, "--seed", std::to_string(seed)}, runOptions)
                      : runProgram({options.program}, runOptions);
    ++observation.runs;
    std::string const name = "run " + std::to_string(i) +
                             (options.noise ? " (seed " + std::to_string(seed) + ")" : "") + ": ";
    if (!run.succeeded()) {
      std::string error = run.standardError.substr(0, run.standardError.find('\n'));
      observation.problems.push_back(name + run.howItEnded() + (error.empty() ? "" : ": ") + error);
      continue;
    }
    RunBlocks const parsed = blocksOfRun(run.standardOutput, *options.catalogue);
    if (!parsed.valid) {
      observation.problems.push_back(name + parsed.problem);
      continue;
    }
    for (std::string const& block : parsed.blocks) {
      ++observation.blockCounts[block];
      if (options.noise) {
        observation.seeds.emplace(block, seed);
      }
    }
  }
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
  return static_cast<int>(observation.blockCounts.size()) -
         outsideCatalogue(observation, catalogue);
}

std::uint64_t seedFromClock() {
  auto const now = std::chrono::system_clock::now().time_since_epoch().count();
  return static_cast<std::uint64_t>(now) % 1000000000;
}

std::string programBesideThisOne(std::string const& name) {
  std::string self(4096, '\0');
  ssize_t const length = readlink("/proc/self/exe", &self[0], self.size());
  if (length <= 0) {
    return name;
  }
  self.resize(static_cast<std::size_t>(length));
  std::string::size_type const slash = self.rfind('/');
  return slash == std::string::npos ? name : self.substr(0, slash + 1) + name;
}
