// What race-explore prints for scripts, and what its web page is sent: the catalogue, a
// replay with its trace, and the comparison of real runs with the catalogue, as JSON.
#ifndef RACE_EXPLORE_JSON_REPORT_H
#define RACE_EXPLORE_JSON_REPORT_H

#include <nlohmann/json.hpp>

#include "explorer.h"
#include "observe.h"
#include "replay.h"
#include "worker_source.h"

using Json = nlohmann::ordered_json;

Json catalogueJson(Exploration const& exploration);
// Written straight as text (see json_writer.h); `indent` as in Json::dump.
std::string replayJson(Replay const& replay, int indent = 0);
Json observationJson(Observation const& observation, Exploration const& catalogue);

// The workers' source, its routines, and the line of each kind of step.
Json sourceJson(WorkerSource const& source);

#endif
