#include "json_report.h"

#include "demo_output.h"
#include "json_writer.h"

namespace {

Json blockJson(CatalogueEntry const& entry) {
  return {{"text", entry.block},
          {"length", entry.block.size()},
          {"abbreviated", demo_output::abbreviate(entry.block)},
          {"min_preemptions", entry.minPreemptions},
          {"schedule", formatSchedule(entry.schedule)}};
}

int lineOf(Operation operation) {
  return workerSource().operationLines[static_cast<int>(operation)];
}

// Where each worker stands: its next step, and whether it has one.
void writeWhatComesNext(JsonWriter& out, Operation const (&next)[2]) {
  out.key("next");
  out.beginArray();
  for (Operation operation : next) {
    out.beginObject();
    out.key("operation");
    out.string(operationName(operation));
    out.key("line");
    out.number(lineOf(operation));
    out.endObject();
  }
  out.endArray();
  out.key("can_go");
  out.beginArray();
  for (Operation operation : next) {
    out.boolean(operation != Operation::done);
  }
  out.endArray();
}

void writeReading(JsonWriter& out, Reading const& reading) {
  out.beginObject();
  out.key("length");
  if (reading.taken) {
    out.number(static_cast<long long>(reading.length));
  } else {
    out.null();
  }
  out.key("stale");
  out.boolean(reading.taken && reading.stale);
  out.endObject();
}

void writeMember(JsonWriter& out, char const* name, std::string_view text) {
  out.key(name);
  out.string(text);
}

void writeMember(JsonWriter& out, char const* name, long long value) {
  out.key(name);
  out.number(value);
}

void writeFlag(JsonWriter& out, char const* name, bool value) {
  out.key(name);
  out.boolean(value);
}

void writeStep(JsonWriter& out, TraceStep const& step) {
  out.beginObject();
  writeMember(out, "step", step.number);
  writeMember(out, "worker", step.worker);
  writeMember(out, "action", actionName(step));
  writeMember(out, "length_before", static_cast<long long>(step.lengthBefore));
  writeMember(out, "length_after", static_cast<long long>(step.lengthAfter));
  writeMember(out, "text", step.text);
  writeFlag(out, "preemption", step.preemption);
  writeMember(out, "note", step.note);
  writeMember(out, "operation", operationName(step.operation));
  writeMember(out, "line", lineOf(step.operation));
  writeMember(out, "content", step.content);
  writeFlag(out, "choice", step.choice);
  writeFlag(out, "acts_on_stale_reading", step.actsOnStaleReading);
  writeFlag(out, "duplicate", step.duplicate);
  writeMember(out, "lost", step.lost);
  out.key("readings");
  out.beginArray();
  writeReading(out, step.readings[0]);
  writeReading(out, step.readings[1]);
  out.endArray();
  writeWhatComesNext(out, step.next);
  out.endObject();
}

}  // namespace

Json catalogueJson(Exploration const& exploration) {
  Json blocks = Json::array();
  for (CatalogueEntry const& entry : exploration.blocks) {
    blocks.push_back(blockJson(entry));
  }
  return {{"states", exploration.states},
          {"runs", exploration.runs},
          {"steps_from_memo", exploration.stepsFromMemo},
          {"max_preemptions",
           exploration.maxPreemptions >= 0 ? Json(exploration.maxPreemptions) : Json(nullptr)},
          {"lengths", exploration.lengths},
          {"blocks", blocks},
          {"seconds", exploration.seconds}};
}

std::string replayJson(Replay const& replay, int indent) {
  JsonWriter out(indent);
  out.beginObject();
  writeMember(out, "schedule", formatSchedule(replay.schedule));
  writeMember(out, "schedule_as_written", replay.written);
  writeMember(out, "threads", replay.onRealThreads ? "real" : "simulated");
  if (replay.onRealThreads) {
    writeFlag(out, "matches_simulation", replay.matchesSimulation);
  }
  writeMember(out, "preemptions", replay.preemptions);
  writeMember(out, "output", replay.output);
  out.key("start");
  out.beginObject();
  writeWhatComesNext(out, replay.first);
  out.endObject();
  out.key("trace");
  out.beginArray();
  for (TraceStep const& step : replay.trace) {
    writeStep(out, step);
  }
  out.endArray();
  out.endObject();
  return out.take();
}

Json observationJson(Observation const& observation, Exploration const& catalogue) {
  Json blocks = Json::array();
  for (auto const& counted : observation.byCount()) {
    Json block = {{"text", counted.block},
                  {"count", counted.count},
                  {"catalogued", isCatalogued(catalogue, counted.block)}};
    if (observation.noise) {
      block["seed"] = observation.seeds.at(counted.block);
    }
    blocks.push_back(block);
  }
  Json report = {{"runs", observation.runs}};
  if (observation.noise) {
    report["noise"] = true;
    report["first_seed"] = observation.firstSeed;
    report["seen"] = cataloguedSeen(observation, catalogue);
    report["catalogue_size"] = catalogue.blocks.size();
  }
  report["blocks"] = blocks;
  report["outside_catalogue"] = outsideCatalogue(observation, catalogue);
  report["problems"] = observation.problems;
  return report;
}

Json sourceJson(WorkerSource const& source) {
  Json routines = Json::object();
  for (Routine const& routine : source.routines) {
    routines[routine.name] = {{"first_line", routine.firstLine}, {"last_line", routine.lastLine}};
  }
  Json operations = Json::object();
  for (int operation = 0; operation < operationCount; ++operation) {
    operations[operationName(static_cast<Operation>(operation))] = source.operationLines[operation];
  }
  return {{"file", source.file},
          {"lines", source.lines},
          {"routines", routines},
          {"operations", operations}};
}
