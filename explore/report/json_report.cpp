/*
 * Turns the results of exploring, replaying and observing workers into JSON. The catalogue, the
 * observation and the worker file are built as Json values from small list builders, and jsonText
 * turns such a value into text. A replay goes another way: replayJson drives a JsonWriter member
 * by member, so there the order of the calls is the order of the output, and each key must be
 * followed by exactly one value. The two ways meet where replayJson splices in lists already built
 * as Json values, the pieces and the stuck workers.
 */
#include "explore/report/json_report.h"

#include "explore/report/json_writer.h"

using race_model::abbreviated;
using race_model::describeDeadlock;
using race_model::formatSchedule;
using race_model::kindName;
using race_model::StuckWorker;
using race_model::TextPiece;
using race_observe::cataloguedSeen;
using race_observe::Observation;
using race_observe::outsideCatalogue;
using race_replay::actionName;
using race_replay::callName;
using race_replay::Reading;
using race_replay::Replay;
using race_replay::replay;
using race_replay::TraceStep;
using race_replay::WorkerView;
using race_search::CatalogueEntry;
using race_search::CrashEntry;
using race_search::DeadlockEntry;
using race_search::EndlessEntry;
using race_search::Exploration;
using race_search::isCatalogued;
using race_simulation::accessName;
using race_worker_build::WorkerFile;

namespace race_report {

namespace {

// The pieces must be those of the exploration the entry came from, since the abbreviated form is
// worked out from them.
Json blockJson(CatalogueEntry const& entry, std::vector<TextPiece> const& pieces) {
  // A braced list becomes a JSON object only while each inner list is a pair that starts with a
  // string. A third value in one of them would turn the whole into nested arrays.
  return {{"text", entry.block},
          {"length", entry.block.size()},
          {"abbreviated", abbreviated(entry.block, pieces)},
          {"min_preemptions", entry.minPreemptions},
          {"schedule", formatSchedule(entry.schedule)}};
}

Json stuckJson(std::vector<StuckWorker> const& stuck) {
  // Starts as an explicit array because a default Json is null: with no workers the result is []
  // and readers can still loop over it.
  Json workers = Json::array();
  for (StuckWorker const& worker : stuck) {
    workers.push_back({{"worker", worker.worker},
                       {"line", worker.line > 0 ? Json(worker.line) : Json(nullptr)},
                       {"waiting_for", worker.waitingFor}});
  }
  return workers;
}

// A string literal or a char const* picks this overload, and an int the long long one below.
void writeMember(JsonWriter& out, char const* name, std::string_view text) {
  out.key(name);
  out.string(text);
}

void writeMember(JsonWriter& out, char const* name, long long value) {
  out.key(name);
  out.number(value);
}

// Has a name of its own because a bool handed to writeMember would convert to long long and come
// out as a number.
void writeFlag(JsonWriter& out, char const* name, bool value) {
  out.key(name);
  out.boolean(value);
}

void writeLine(JsonWriter& out, char const* name, int line) {
  out.key(name);
  if (line > 0) {
    out.number(line);
  } else {
    out.null();
  }
}

void writeReading(JsonWriter& out, Reading const& reading) {
  out.key("reading");
  out.beginObject();
  out.key("length");
  // Before the first reading the length field still holds 0, which would look like a reading of an
  // empty string; null keeps the two apart.
  if (reading.taken) {
    out.number(static_cast<long long>(reading.length));
  } else {
    out.null();
  }
  // Stale is tied to taken, so a worker that has read nothing is never shown as holding a stale
  // reading.
  writeFlag(out, "stale", reading.taken && reading.stale);
  out.endObject();
}

// Where each worker stands.
void writeWorkers(JsonWriter& out, std::vector<WorkerView> const& views) {
  out.key("workers");
  out.beginArray();
  for (WorkerView const& view : views) {
    out.beginObject();
    // The order of the tests matters: a worker that has not started is reported so whatever its
    // ended field holds, and "waiting" is what remains.
    writeMember(out, "state", !view.started ? "not started" : view.ended ? "ended" : "waiting");
    // The call field starts out as CallKind::end, so its name is written only for a waiting
    // worker; otherwise the text is empty.
    writeMember(out, "call", view.started && !view.ended ? callName(view.call) : "");
    writeFlag(out, "can_go", view.canGo);
    writeLine(out, "line", view.line);
    out.key("lines");
    out.beginArray();
    // Innermost call first, as the view holds them. Unlike the single line above, these numbers
    // are written as they are, with no null for 0.
    for (int line : view.lines) {
      out.number(line);
    }
    out.endArray();
    writeReading(out, view.reading);
    out.endObject();
  }
  out.endArray();
}

// A race's two accesses, as accessesJson gives them for the catalogue.
void writeAccesses(JsonWriter& out, races::RacePair const& pair) {
  out.key("accesses");
  out.beginArray();
  for (races::RaceAccess const& access : {pair.first, pair.second}) {
    out.beginObject();
    writeMember(out, "worker", access.worker);
    writeLine(out, "line", access.line);
    writeMember(out, "access", accessName(access.kind));
    out.endObject();
  }
  out.endArray();
}

// Each race the step meets; one that another worker's step begun beside it would make names
// that worker ("beside").
void writeRaces(JsonWriter& out, std::vector<races::RacePair> const& pairs,
                std::vector<std::pair<int, races::RacePair>> const& beside = {}) {
  // Both kinds of race share one array, the step's own first. With one race in pairs and one in
  // beside for worker 2, the array has two objects, and only the second has a "beside" member,
  // with the value 2. An absent "beside" therefore means the race was really met.
  out.key("data_races");
  out.beginArray();
  for (races::RacePair const& pair : pairs) {
    out.beginObject();
    writeAccesses(out, pair);
    out.endObject();
  }
  for (auto const& race : beside) {
    out.beginObject();
    writeAccesses(out, race.second);
    writeMember(out, "beside", race.first);
    out.endObject();
  }
  out.endArray();
}

void writeStep(JsonWriter& out, TraceStep const& step) {
  out.beginObject();
  writeMember(out, "step", step.number);
  writeMember(out, "worker", step.worker);
  writeMember(out, "action", actionName(step.action));
  writeMember(out, "length_before", static_cast<long long>(step.lengthBefore));
  writeMember(out, "length_after", static_cast<long long>(step.lengthAfter));
  writeMember(out, "text", step.text);
  writeFlag(out, "preemption", step.preemption);
  writeMember(out, "note", step.note);
  writeLine(out, "line", step.line);
  writeMember(out, "content", step.content);
  writeFlag(out, "choice", step.choice);
  writeFlag(out, "acts_on_stale_reading", step.actsOnStaleReading);
  writeFlag(out, "duplicate", step.duplicate);
  writeMember(out, "lost", step.lost);
  writeFlag(out, "ends", step.ends);
  writeMember(out, "lock_holder", step.lockHolder);
  writeRaces(out, step.dataRaces, step.dataRacesBeside);
  writeWorkers(out, step.workers);
  out.endObject();
}

}  // namespace

// Gives the same members as writeAccesses does for a replay, so a change to one shape has to be
// made in the other too.
Json accessesJson(races::RacePair const& pair) {
  Json accesses = Json::array();
  for (races::RaceAccess const& access : {pair.first, pair.second}) {
    accesses.push_back({{"worker", access.worker},
                        {"line", access.line > 0 ? Json(access.line) : Json(nullptr)},
                        {"access", accessName(access.kind)}});
  }
  return accesses;
}

Json piecesJson(std::vector<TextPiece> const& pieces) {
  Json list = Json::array();
  for (TextPiece const& piece : pieces) {
    list.push_back({{"label", piece.label},
                    {"text", piece.text},
                    {"worker", piece.worker},
                    {"appended", piece.appended}});
  }
  return list;
}

// Each list is filled first and put into the result at the end, so a kind of outcome that never
// occurred appears as an empty array, not as a missing member.
Json catalogueJson(Exploration const& exploration, WorkerFile const& file) {
  Json blocks = Json::array();
  for (CatalogueEntry const& entry : exploration.blocks) {
    blocks.push_back(blockJson(entry, exploration.pieces));
  }
  Json dataRaces = Json::array();
  for (races::DataRaceEntry const& entry : exploration.dataRaces) {
    dataRaces.push_back({{"schedule", formatSchedule(entry.schedule)},
                         {"min_preemptions", entry.minPreemptions},
                         {"accesses", accessesJson(entry.accesses)}});
  }
  Json deadlocks = Json::array();
  for (DeadlockEntry const& entry : exploration.deadlocks) {
    deadlocks.push_back({{"schedule", formatSchedule(entry.schedule)},
                         {"min_preemptions", entry.minPreemptions},
                         {"workers", stuckJson(entry.workers)}});
  }
  Json crashes = Json::array();
  for (CrashEntry const& entry : exploration.crashes) {
    crashes.push_back({{"schedule", formatSchedule(entry.schedule)},
                       {"min_preemptions", entry.minPreemptions},
                       {"worker", entry.crash.worker},
                       {"line", entry.crash.line},
                       {"what", entry.crash.what}});
  }
  Json endless = Json::array();
  for (EndlessEntry const& entry : exploration.endless) {
    Json workers = Json::array();
    for (auto const& [worker, line] : entry.run.workers) {
      workers.push_back({{"worker", worker}, {"line", line}});
    }
    endless.push_back({{"schedule", formatSchedule(entry.schedule)},
                       {"min_preemptions", entry.minPreemptions},
                       {"workers", workers},
                       {"kind", kindName(entry.run.kind)}});
  }
  // Three members hang on the stop reason. After a full exploration "stopped",
  // "complete_up_to_preemptions" and "states_left_to_follow" are all null; after a stop for memory
  // the first is "memory" and the others are numbers. Any other stop reads "interrupted". A
  // negative maxPreemptions means no bound and is written as null.
  return {{"file", file.name},
          {"workers", exploration.workers},
          {"states", exploration.states},
          {"max_preemptions",
           exploration.maxPreemptions >= 0 ? Json(exploration.maxPreemptions) : Json(nullptr)},
          {"stopped",
           exploration.stopped == Exploration::Stop::none
               ? Json(nullptr)
               : Json(exploration.stopped == Exploration::Stop::memory ? "memory" : "interrupted")},
          {"complete_up_to_preemptions", exploration.stopped == Exploration::Stop::none
                                             ? Json(nullptr)
                                             : Json(exploration.completeUpToPreemptions)},
          {"states_left_to_follow", exploration.stopped == Exploration::Stop::none
                                        ? Json(nullptr)
                                        : Json(exploration.choicesLeft)},
          {"steps_run_whole", exploration.stepsRunWhole()},
          {"data_races", dataRaces},
          {"lengths", exploration.lengths},
          {"pieces", piecesJson(exploration.pieces)},
          {"blocks", blocks},
          {"deadlocks", deadlocks},
          {"crashes", crashes},
          {"endless", endless}};
}

std::string replayJson(Replay const& replay, int indent) {
  JsonWriter out(indent);
  out.beginObject();
  writeMember(out, "file", replay.programName);
  writeMember(out, "schedule", formatSchedule(replay.schedule));
  writeMember(out, "schedule_as_written", replay.written);
  writeMember(out, "threads", replay.onRealThreads ? "real" : "simulated");
  // Present only for real threads, so a simulated replay lacks the member instead of saying false.
  if (replay.onRealThreads) {
    writeFlag(out, "matches_simulation", replay.matchesSimulation);
  }
  writeMember(out, "preemptions", replay.preemptions);
  writeMember(out, "output", replay.output);
  out.key("pieces");
  // The list is already JSON text, so it goes in raw; written as a string it would be quoted and
  // escaped.
  out.raw(jsonText(piecesJson(replay.pieces)));
  out.key("start");
  out.beginObject();
  writeWorkers(out, replay.first);
  writeRaces(out, replay.startRaces);
  out.endObject();
  out.key("trace");
  out.beginArray();
  for (TraceStep const& step : replay.trace) {
    writeStep(out, step);
  }
  out.endArray();
  writeMember(out, "ending", replay.ending);
  out.key("deadlock");
  // The "deadlock" key is always written, with null when the run did not end in one. The "ending"
  // text before it is empty both for a normal end and for a deadlock, so this member tells those
  // two apart.
  if (replay.deadlocked) {
    out.beginObject();
    out.key("workers");
    out.raw(jsonText(stuckJson(replay.stuck)));
    writeMember(out, "description", describeDeadlock(replay.stuck));
    out.endObject();
  } else {
    out.null();
  }
  out.endObject();
  return out.take();
}

// The catalogue must be the one for the same workers, as it decides which blocks count as
// catalogued and which lie outside it.
Json observationJson(Observation const& observation, Exploration const& catalogue) {
  Json blocks = Json::array();
  for (auto const& counted : observation.byCount()) {
    Json block = {{"text", counted.block},
                  {"count", counted.count},
                  {"catalogued", isCatalogued(catalogue, counted.block)}};
    if (observation.noise) {
      // Relies on a seed having been recorded for each counted block when noise is on.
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
  report["steps_run_whole"] = catalogue.stepsRunWhole();
  report["outside_catalogue"] = outsideCatalogue(observation, catalogue);
  report["problems"] = observation.problems;
  return report;
}

Json sourceJson(WorkerFile const& file) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // Splits at newlines so that line n of the file is element n - 1. "a\n\nb\n" gives "a", "" and
  // "b": the blank line is kept, while the final newline adds no empty line after it. An empty
  // source gives an empty array.
  while (start < file.source.size()) {
    std::string::size_type const end = file.source.find('\n', start);
    // With no newline left, end is npos, and substr then takes all that remains; start is next set
    // to the size, which ends the loop.
    lines.push_back(file.source.substr(start, end == std::string::npos ? end : end - start));
    start = end == std::string::npos ? file.source.size() : end + 1;
  }
  return {{"file", file.name}, {"lines", lines}};
}

std::string jsonText(Json const& value, int indent) {
  // The true escapes non-ASCII characters, so the text is pure ASCII. With replace, bytes that are
  // not valid UTF-8 become U+FFFD, where the default handler would throw; a worker's text may be
  // cut in the middle of a character. A negative indent puts everything on one line.
  return value.dump(indent, ' ', true, Json::error_handler_t::replace);
}

}  // namespace race_report
