// The web page, one self-contained HTML file compiled into race-explore, with the data it
// starts from written into it: the catalogue and the workers' source, and for a page opened
// from disk the traces of the catalogue's schedules as well.
#ifndef RACE_EXPLORE_PAGE_H
#define RACE_EXPLORE_PAGE_H

#include <string>

#include "explorer.h"

// The page as race-explore --serve serves it: it asks the server for every other replay.
std::string servedPage(WorkerProgram const& program, Exploration const& catalogue);

// The page as race-explore --html writes it, to be opened with no server: it can play the
// schedule of every block and deadlock in the catalogue, and the usual order.
std::string standalonePage(WorkerProgram const& program, Exploration const& catalogue);

#endif
