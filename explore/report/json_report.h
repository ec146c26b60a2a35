// What race-explore prints for scripts, and what its web page is sent: the catalogue, a
// replay with its trace, and the comparison of real runs with the catalogue, as JSON.
#ifndef RACE_EXPLORE_JSON_REPORT_H
#define RACE_EXPLORE_JSON_REPORT_H

#include <nlohmann/json.hpp>

#include "explorer.h"
#include "observe.h"
#include "replay.h"

using Json = nlohmann::ordered_json;

Json catalogueJson(Exploration const& exploration);
Json replayJson(Replay const& replay);
Json observationJson(Observation const& observation, Exploration const& catalogue);

#endif
