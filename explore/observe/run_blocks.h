// The blocks of one real run's output, read against the catalogue of the code that ran: the
// banner, then blocks of the catalogue one after another, then the trailer. Where what lies
// between banner and trailer cannot be read as catalogue blocks, it is split before each text
// a worker starts the string with, and the pieces that are not in the catalogue show it.
#ifndef RACE_EXPLORE_RUN_BLOCKS_H
#define RACE_EXPLORE_RUN_BLOCKS_H

#include <string>
#include <vector>

#include "explore/search/explorer.h"

namespace race_observe {

struct RunBlocks {
  bool valid = false;   // banner and trailer in place
  std::string problem;  // what is wrong and where, when not valid
  std::vector<std::string> blocks;
};

RunBlocks blocksOfRun(std::string const& output, race_search::Exploration const& catalogue);

}  // namespace race_observe

#endif
