// What race-explore prints for a person: the catalogue, a replay's trace and the comparison
// of real runs with the catalogue, every line within 80 columns, in the words of what the
// workers of the file explored did.
#ifndef RACE_EXPLORE_TEXT_REPORT_H
#define RACE_EXPLORE_TEXT_REPORT_H

#include <ostream>

#include "explore/observe/observe.h"
#include "explore/replay/replay.h"
#include "explore/search/explorer.h"

namespace race_report {

// `file`: the worker file explored, as the user named it.
void printCatalogue(std::ostream& out, race_search::Exploration const& exploration,
                    std::string const& file);
void printReplay(std::ostream& out, race_replay::Replay const& replay);
void printObservation(std::ostream& out, race_observe::Observation const& observation,
                      race_search::Exploration const& catalogue);

// The pieces' names and texts, a line each.
std::string legendOf(std::vector<race_model::TextPiece> const& pieces);

}  // namespace race_report

#endif
