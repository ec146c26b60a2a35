// What race-explore prints for a person: the catalogue, a replay's trace and the comparison
// of real runs with the catalogue, every line within 80 columns.
#ifndef RACE_EXPLORE_TEXT_REPORT_H
#define RACE_EXPLORE_TEXT_REPORT_H

#include <ostream>

#include "explorer.h"
#include "observe.h"
#include "replay.h"

void printCatalogue(std::ostream& out, Exploration const& exploration);
void printReplay(std::ostream& out, Replay const& replay);
void printObservation(std::ostream& out, Observation const& observation,
                      Exploration const& catalogue);

#endif
