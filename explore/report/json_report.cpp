#include "json_report.h"

#include "demo_output.h"

namespace {

Json blockJson(CatalogueEntry const& entry) {
  return {{"text", entry.block},
          {"length", entry.block.size()},
          {"abbreviated", demo_output::abbreviate(entry.block)},
          {"min_preemptions", entry.minPreemptions},
          {"schedule", formatSchedule(entry.schedule)}};
}

Json stepJson(TraceStep const& step) {
  return {{"step", step.number},
          {"worker", step.worker},
          {"action", actionName(step)},
          {"length_before", step.lengthBefore},
          {"length_after", step.lengthAfter},
          {"text", step.text},
          {"preemption", step.preemption},
          {"note", step.note}};
}

}  // namespace

Json catalogueJson(Exploration const& exploration) {
  Json blocks = Json::array();
  for (CatalogueEntry const& entry : exploration.blocks) {
    blocks.push_back(blockJson(entry));
  }
  return {{"states", exploration.states},
          {"runs", exploration.runs},
          {"branches_spared", exploration.branchesSpared},
          {"max_preemptions",
           exploration.maxPreemptions >= 0 ? Json(exploration.maxPreemptions) : Json(nullptr)},
          {"lengths", exploration.lengths},
          {"blocks", blocks},
          {"seconds", exploration.seconds}};
}

Json replayJson(Replay const& replay) {
  Json trace = Json::array();
  for (TraceStep const& step : replay.trace) {
    trace.push_back(stepJson(step));
  }
  return {{"schedule", formatSchedule(replay.schedule)},
          {"schedule_as_written", replay.written},
          {"preemptions", replay.preemptions},
          {"output", replay.output},
          {"trace", trace}};
}

Json observationJson(Observation const& observation, Exploration const& catalogue) {
  Json blocks = Json::array();
  for (auto const& counted : observation.byCount()) {
    blocks.push_back({{"text", counted.block},
                      {"count", counted.count},
                      {"catalogued", isCatalogued(catalogue, counted.block)}});
  }
  return {{"runs", observation.runs},
          {"blocks", blocks},
          {"outside_catalogue", outsideCatalogue(observation, catalogue)},
          {"problems", observation.problems}};
}
