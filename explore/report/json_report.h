// What race-explore prints for scripts, and what its web page is sent: the catalogue, a
// replay with its trace, the comparison of real runs with the catalogue, and the worker
// file's source, as JSON.
#ifndef RACE_EXPLORE_JSON_REPORT_H
#define RACE_EXPLORE_JSON_REPORT_H

#include <nlohmann/json.hpp>

#include "explore/observe/observe.h"
#include "explore/replay/replay.h"
#include "explore/search/explorer.h"
#include "explore/workers/worker_file.h"

namespace race_report {

using Json = nlohmann::ordered_json;

// JSON text in ASCII, whatever bytes the value's strings hold: what is not ASCII is escaped,
// and bytes that are not UTF-8 become U+FFFD. indent -1: all on one line.
std::string jsonText(Json const& value, int indent = -1);

Json catalogueJson(race_search::Exploration const& exploration,
                   race_worker_build::WorkerFile const& file);
// Written straight as text (see json_writer.h); `indent` as in Json::dump.
std::string replayJson(race_replay::Replay const& replay, int indent = 0);
Json observationJson(race_observe::Observation const& observation,
                     race_search::Exploration const& catalogue);

// The worker file's name and lines.
Json sourceJson(race_worker_build::WorkerFile const& file);

Json piecesJson(std::vector<race_model::TextPiece> const& pieces);
// The two accesses of a data race: [{"worker", "line", "access": "read" or "write"}, ...].
Json accessesJson(races::RacePair const& pair);

}  // namespace race_report

#endif
