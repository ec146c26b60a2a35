// What race-explore prints: readable tables for a learner, or JSON for scripts.
#ifndef RACE_EXPLORE_REPORT_H
#define RACE_EXPLORE_REPORT_H

#include <ostream>
#include <string>

#include "explorer.h"
#include "observe.h"
#include "replay.h"

// A block in short: "C2 a2 a1 a1" for worker 2's creation text and three addition texts.
std::string abbreviate(std::string const& block);

void printCatalogue(std::ostream& out, Exploration const& exploration);
void printCatalogueJson(std::ostream& out, Exploration const& exploration);

void printReplay(std::ostream& out, Replay const& replay);
void printReplayJson(std::ostream& out, Replay const& replay);

// Returns the number of observed blocks that the catalogue lacks.
int printObservation(std::ostream& out, Observation const& observation,
                     Exploration const& catalogue, bool json);

#endif
