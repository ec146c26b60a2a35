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

#include "explorer.h"

struct ObserveOptions {
  std::string program;  // the race-demo to run, or race-demo-noisy with `noise`
  Exploration const* catalogue = nullptr;  // of the code that `program` runs
  int runs = 1;
  std::chrono::milliseconds timeout{10000};  // a run that takes longer has failed
  bool noise = false;                        // run i gets --seed firstSeed + i - 1
  std::uint64_t firstSeed = 0;
};

struct BlockCount {
  std::string block;
  int count;
};

struct Observation {
  int runs = 0;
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
int outsideCatalogue(Observation const& observation, Exploration const& catalogue);
int cataloguedSeen(Observation const& observation, Exploration const& catalogue);

// A first seed for noisy runs where none is given, from the clock.
std::uint64_t seedFromClock();

// A program beside the running one.
std::string programBesideThisOne(std::string const& name);

#endif
