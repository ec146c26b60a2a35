// Runs the real race-demo many times and counts the blocks its outputs hold.
#ifndef RACE_EXPLORE_OBSERVE_H
#define RACE_EXPLORE_OBSERVE_H

#include <map>
#include <string>
#include <vector>

struct Observation {
  int runs = 0;
  std::map<std::string, int> blockCounts;
  std::vector<std::string> problems;  // runs that failed or wrote something out of shape
};

Observation observe(std::string const& program, int runs);

// race-demo beside the running program.
std::string programBesideThisOne(std::string const& name);

#endif
