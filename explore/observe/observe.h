// Runs the real race-demo (or race-demo-noisy), built from the worker file explored, many
// times and counts the blocks its outputs hold, for comparison with the catalogue of every
// block those workers can print.
#ifndef RACE_EXPLORE_OBSERVE_H
#define RACE_EXPLORE_OBSERVE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/clock_seed.h"
#include "common/run/cancellation.h"
#include "explore/search/explorer.h"

namespace race_observe {

// What is kept of a run: race-demo's own workers print 1125 bytes in the usual order and
// never more than about 5 KB; a megabyte leaves room for the longest worker files a learner
// writes. A program that prints more is not race-demo, and what it printed is dropped.
const std::size_t mostOutputKept = 1048576;
const std::size_t mostErrorKept = 1024;

struct ObserveOptions {
  std::string program;  // the race-demo to run, or race-demo-noisy with `noise`
  race_search::Exploration const* catalogue = nullptr;  // of the code that `program` runs
  int runs = 1;
  std::chrono::milliseconds timeout{10000};  // a run that takes longer has failed
  bool noise = false;                        // run i gets --seed firstSeed + i - 1
  std::uint64_t firstSeed = 0;
  // Once cancelled, the run in progress is ended and left out, and no other starts.
  run_program::Cancellation const* cancellation = nullptr;
};

struct BlockCount {
  std::string block;
  int count;
};

struct Observation {
  int runs = 0;  // the runs made, all counted
  int runsAsked = 0;
  bool interrupted = false;  // cancelled before all the runs asked for were made
  bool noise = false;
  std::uint64_t firstSeed = 0;
  std::map<std::string, int> blockCounts;
  std::map<std::string, std::uint64_t> seeds;  // with noise: a seed of a run that printed it
  std::vector<std::string> problems;           // runs that failed or wrote something out of shape

  // The blocks seen, the most often printed first.
  std::vector<BlockCount> byCount() const;
  int blocksPrinted() const;
};

Observation observe(ObserveOptions const& options);

// How many distinct blocks seen the catalogue lacks, and how many of its blocks were seen.
int outsideCatalogue(Observation const& observation, race_search::Exploration const& catalogue);
int cataloguedSeen(Observation const& observation, race_search::Exploration const& catalogue);

// A program beside the running one.
std::string programBesideThisOne(std::string const& name);

}  // namespace race_observe

#endif
