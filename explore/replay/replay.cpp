#include "explore/replay/replay.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "common/choice_rule.h"
#include "explore/model/crash.h"
#include "explore/model/endless.h"
#include "explore/simulation/byte_hash.h"
#include "explore/simulation/refusal.h"

using race_model::abbreviated;
using race_model::Choices;
using race_model::CrashedWorker;
using race_model::crashIn;
using race_model::describeCrash;
using race_model::describeEndless;
using race_model::EndlessRun;
using race_model::lineIn;
using race_model::longestRun;
using race_model::namedPieces;
using race_model::parseSchedule;
using race_model::pieceOfStep;
using race_model::PieceSeen;
using race_model::StuckWorker;
using race_model::stuckWorkers;
using race_model::TextPiece;
using race_simulation::allEnded;
using race_simulation::CallKind;
using race_simulation::enabledWorkers;
using race_simulation::ended;
using race_simulation::maxWorkers;
using race_simulation::mixWord;
using race_simulation::notStarted;
using race_simulation::ProgramTables;
using race_simulation::Refusal;
using race_simulation::Simulation;
using race_simulation::workerBit;
using race_simulation::WorkerPoint;
using race_simulation::World;
using race_worker_build::CompiledWorkers;
using race_worker_build::SourcePlace;
using race_worker_build::WorkerProgram;

namespace race_replay {

namespace {

std::string characters(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

std::string workerName(int worker) { return "worker " + std::to_string(worker); }

// The order of the tests decides: a step that printed is a print even if it also changed the
// string, and an unchanged string is named by the call the step began in. "abc" to "abcd" is an
// append, "" to "abc" a fill, "abc" to "xy" a reset, or a fill when the worker had just read the
// string as empty.
Action actionOf(RawStep const& step, bool readEmpty) {
  std::string const& before = step.contentBefore;
  std::string const& after = step.contentAfter;
  if (!step.printed.empty()) {
    return Action::print;
  }
  if (after == before) {
    return step.call == CallKind::sleep  ? Action::sleep
           : step.call == CallKind::wait ? Action::wait
                                         : Action::read;
  }
  if (!before.empty() && after.size() > before.size() &&
      after.compare(0, before.size(), before) == 0) {
    return Action::append;
  }
  return before.empty() || readEmpty ? Action::fill : Action::reset;
}

// How many of a text's pieces were appended, and so how many additions a block holds.
std::size_t additionsIn(std::string const& text, std::vector<TextPiece> const& pieces) {
  std::string const shortText = abbreviated(text, pieces);
  std::size_t count = 0;
  // Labels of appended pieces begin with 'a' and stand at the start or after a space, so "C2 a2 a1
  // a1" counts 3.
  for (std::size_t at = 0; at < shortText.size(); ++at) {
    if ((at == 0 || shortText[at - 1] == ' ') && shortText[at] == 'a') {
      ++count;
    }
  }
  return count;
}

}  // namespace

// What each step shows about the race, told once the whole run and its pieces are known.
class TraceRecorder::Explainer {
 public:
  explicit Explainer(std::vector<TextPiece> const& pieces) : pieces_(pieces) {}

  void explain(RawStep const& step, TraceStep& entry) {
    Seen& mine = seen_[step.worker - 1];
    bool const readEmpty =
        step.readsForItself ? step.contentBefore.empty() : mine.pendingRead && mine.reading == 0;
    entry.action = actionOf(step, readEmpty);
    bool const changes = entry.action != Action::read && entry.action != Action::sleep &&
                         entry.action != Action::wait;
    bool const readsInStep = changes && step.readsForItself;
    if (readsInStep) {
      took(mine, step.contentBefore.size());
    }
    bool const stale = changes && mine.pendingRead && mine.changedByOthers;
    entry.actsOnStaleReading = stale && entry.action != Action::print;
    switch (entry.action) {
      case Action::sleep:
        entry.note = "sleeps " + std::to_string(step.sleepMilliseconds) + " ms and gives way";
        break;
      case Action::read:
        noteReading(step, mine, entry);
        break;
      case Action::append:
        entry.text = step.contentAfter.substr(step.contentBefore.size());
        if (stale) {
          explainStaleAppend(step, mine, entry);
        }
        changed();
        break;
      case Action::fill:
      case Action::reset:
        entry.text = step.contentAfter;
        explainReplace(step, mine, entry);
        changed();
        staleAppend_ = 0;
        break;
      case Action::print:
        entry.text = step.printed;
        explainPrint(step, mine, stale, entry);
        if (step.contentAfter != step.contentBefore) {
          changed();
          staleAppend_ = 0;
          // A note of its own is a sentence of its own, not the tail of one.
          entry.note += std::string(entry.note.empty() ? "prints, then" : "; then") +
                        " starts the string afresh with " +
                        abbreviated(step.contentAfter, pieces_) +
                        (step.call == CallKind::lock ? ", holding the lock all along" : "");
        }
        break;
      case Action::wait:
        entry.note = "the workers it waited for have ended";
        break;
    }
    if (readsInStep) {
      std::string const read = readAndDid(step, entry);
      entry.note = read + (entry.note.empty() ? "" : "; " + entry.note);
    }
    mine.pendingRead = entry.action == Action::read;
    explainLock(step, entry);
  }

  void fillReadings(std::vector<WorkerView>& views) const {
    for (std::size_t w = 0; w < views.size() && w < maxWorkers; ++w) {
      Seen const& seen = seen_[w];
      views[w].reading =
          Reading{seen.readOnce, seen.reading, seen.readOnce && seen.changedByOthers};
    }
  }

 private:
  struct Seen {
    std::size_t reading = 0;  // the length this worker last read
    bool readOnce = false;
    bool pendingRead = false;      // its last step was a reading, not acted on yet
    bool changedByOthers = false;  // another worker has changed the string since that reading
  };

  static void took(Seen& seen, std::size_t length) {
    seen.readOnce = true;
    seen.reading = length;
    seen.changedByOthers = false;
  }

  // "reads 80 and, in the same step, prints those 80 characters": a step that read the length
  // and acted on it at once.
  std::string readAndDid(RawStep const& step, TraceStep const& entry) const {
    std::string did;
    switch (entry.action) {
      case Action::append:
        did = "appends " + abbreviated(entry.text, pieces_);
        break;
      case Action::fill:
        did = "fills the string with " + abbreviated(entry.text, pieces_);
        break;
      case Action::reset:
        did = "starts the string afresh with " + abbreviated(entry.text, pieces_);
        break;
      default:
        did = step.printed == step.contentBefore ? "prints those " + characters(step.printed.size())
                                                 : "prints " + characters(step.printed.size());
        break;
    }
    return "reads " + std::to_string(step.contentBefore.size()) + " and, in the same step, " + did;
  }

  void noteReading(RawStep const& step, Seen& mine, TraceStep& entry) {
    if (!mine.readOnce && !step.contentBefore.empty() && firstPutter_ != 0 &&
        firstPutter_ != step.worker) {
      entry.note =
          "finds the string not empty: it holds what " + workerName(firstPutter_) + " started";
    }
    took(mine, step.contentBefore.size());
  }

  // With 10 characters read, 15 there now and 5 appended, the note says it read 10, that the
  // string changed to 15, and that appending makes 20 characters. The step number is kept so that
  // a later print can point back here.
  void explainStaleAppend(RawStep const& step, Seen const& mine, TraceStep& entry) {
    entry.note = "stale reading: it read " + std::to_string(mine.reading) + ", but " +
                 workerName(lastChanger_) + " changed the string to " +
                 std::to_string(step.contentBefore.size()) + " in between; appending anyway " +
                 "makes " + characters(step.contentAfter.size()) + ", " +
                 std::to_string(additionsIn(step.contentAfter, pieces_)) + " additions";
    staleAppend_ = entry.number;
  }

  void explainReplace(RawStep const& step, Seen const& mine, TraceStep& entry) {
    std::string const& before = step.contentBefore;
    if (firstPutter_ == 0) {
      firstPutter_ = step.worker;
    }
    if (before.empty()) {
      return;
    }
    // Whatever the string held beyond the last print is gone now.
    std::string lost = before;
    // Text already printed is not lost: if the string held 70 characters and began with the 50
    // last printed, 20 are lost, and if it was just the printed text, none are.
    if (!lastPrint_.empty() && before.compare(0, lastPrint_.size(), lastPrint_) == 0) {
      lost = before.substr(lastPrint_.size());
    }
    // The string is not empty here, so a pending reading of length 0 means it was filled since. A
    // reading renewed in explain() has the present length and does not match.
    if (mine.pendingRead && mine.reading == 0) {
      entry.actsOnStaleReading = true;
      entry.note = "stale reading: it found the string empty, but " + workerName(lastChanger_) +
                   " filled it in between";
    }
    entry.lost = lost;
    if (!lost.empty()) {
      entry.note += std::string(entry.note.empty() ? "" : "; ") +
                    "work lost: " + characters(lost.size()) + " never printed (" +
                    abbreviated(lost, pieces_) + ")";
    }
  }

  // Picks at most one finding: a duplicate first, then a stale reading, then a print of what a
  // stale append made. For a duplicate the same text is not enough; the string must also be
  // untouched since the other worker's print.
  void explainPrint(RawStep const& step, Seen const& mine, bool stale, TraceStep& entry) {
    int const other = lastPrinter_;
    if (!changedSincePrint_ && other != 0 && other != step.worker && lastPrint_ == step.printed) {
      entry.duplicate = true;
      entry.note = "duplicate: " + workerName(other) + " printed this same block; both read " +
                   std::to_string(step.contentBefore.size()) +
                   " before either started the string " + "afresh";
    } else if (stale && mine.reading != step.contentBefore.size()) {
      entry.actsOnStaleReading = true;
      entry.note = "stale reading: it read " + std::to_string(mine.reading) + ", but " +
                   workerName(lastChanger_) + " started the string afresh in between, and it " +
                   "prints what is " + characters(step.contentBefore.size()) + " now";
    } else if (staleAppend_ != 0) {
      entry.note = "prints what the append on a stale reading at step " +
                   std::to_string(staleAppend_) + " made: " + characters(step.printed.size()) +
                   ", " + std::to_string(additionsIn(step.printed, pieces_)) + " additions";
    }
    lastPrint_ = step.printed;
    lastPrinter_ = step.worker;
    changedSincePrint_ = false;
  }

  // Runs last, as it adds to the note already written. A sleep under the lock goes unmentioned
  // unless the worker ends in that step, and a bare "ends" is written only where there is no other
  // note.
  void explainLock(RawStep const& step, TraceStep& entry) {
    if (step.lockHolder == step.worker && (step.ends || entry.action != Action::sleep)) {
      entry.note += std::string(entry.note.empty() ? "" : "; ") +
                    (step.ends ? "ends holding the lock: no worker can take it from now on"
                               : "keeps the lock: no other worker can take it until it lets go");
    } else if (step.ends && entry.note.empty()) {
      entry.note = "ends";
    }
  }

  void changed() {
    changedSincePrint_ = true;
    lastChanger_ = current_;
    for (int w = 1; w <= maxWorkers; ++w) {
      seen_[w - 1].changedByOthers = seen_[w - 1].changedByOthers || w != current_;
    }
  }

 public:
  void startStep(int worker) { current_ = worker; }

 private:
  std::vector<TextPiece> const& pieces_;
  Seen seen_[maxWorkers];
  int current_ = 0;
  int lastChanger_ = 0;
  int firstPutter_ = 0;
  int staleAppend_ = 0;  // the step whose stale append made what the string holds, if any
  std::string lastPrint_;
  int lastPrinter_ = 0;
  // True at first, so that no print counts as a duplicate before there is one to match.
  bool changedSincePrint_ = true;
};

TraceRecorder::TraceRecorder(Replay& replay) : replay_(replay) {}

TraceRecorder::~TraceRecorder() = default;

std::size_t TraceRecorder::steps() const { return replay_.trace.size(); }

void TraceRecorder::stepped(RawStep const& step, std::vector<WorkerView> views, int line) {
  if (step.choice) {
    ++replay_.choicePoints;
    replay_.preemptions += step.preemption ? 1 : 0;
  }
  TraceStep entry;
  entry.number = static_cast<int>(replay_.trace.size()) + 1;
  entry.worker = step.worker;
  entry.lengthBefore = step.contentBefore.size();
  entry.lengthAfter = step.contentAfter.size();
  entry.content = step.contentAfter;
  entry.choice = step.choice;
  entry.preemption = step.preemption;
  entry.readsForItself = step.readsForItself;
  entry.dataRaces = step.dataRaces;
  entry.dataRacesBeside = step.dataRacesBeside;
  entry.ends = step.ends;
  entry.lockHolder = step.lockHolder;
  entry.line = line;
  entry.workers = std::move(views);
  replay_.trace.push_back(std::move(entry));
  raw_.push_back(step);
  replay_.output += step.printed;
}

void TraceRecorder::finish(Choices const& schedule, std::vector<StuckWorker> const* stuck) {
  replay_.schedule = schedule;
  std::set<PieceSeen> seen;
  for (RawStep const& step : raw_) {
    PieceSeen piece;
    if (pieceOfStep(step.contentBefore, step.contentAfter, step.worker, piece)) {
      seen.insert(piece);
    }
  }
  replay_.pieces = namedPieces(seen);
  Explainer explainer(replay_.pieces);
  // The three calls keep this order for each step: the explainer carries its state from step to
  // step, and the readings must show the moment after this step, not the end of the run.
  for (std::size_t i = 0; i < raw_.size(); ++i) {
    explainer.startStep(raw_[i].worker);
    explainer.explain(raw_[i], replay_.trace[i]);
    explainer.fillReadings(replay_.trace[i].workers);
  }
  if (stuck != nullptr) {
    replay_.deadlocked = true;
    replay_.stuck = *stuck;
  }
}

namespace {

std::vector<int> workerLines(WorkerProgram const& program, WorkerPoint const& at) {
  std::vector<int> lines;
  CompiledWorkers const& compiled = program.compiled();
  for (SourcePlace const& place : program.lines().placesOf(at.frames)) {
    if ((place.file == compiled.compiledPath || place.file == compiled.copyPath) &&
        place.line > 0) {
      lines.push_back(place.line);
    }
  }
  return lines;
}

std::vector<WorkerView> viewsOf(World const& world, WorkerProgram const& program) {
  ProgramTables const& tables = program.tables();
  unsigned const enabled = enabledWorkers(world, tables);
  std::vector<WorkerView> views(world.started);
  for (int w = 1; w <= world.started; ++w) {
    WorkerView& view = views[w - 1];
    std::uint32_t const point = world.worker[w - 1];
    view.started = point != notStarted;
    view.ended = point == ended;
    view.canGo = (enabled & workerBit(w)) != 0;
    // The values notStarted and ended are marks, not points, so only a worker between the two is
    // looked up in the point table.
    if (view.started && !view.ended) {
      WorkerPoint const& at = tables.points.note(point);
      view.call = at.call;
      view.lines = workerLines(program, at);
      view.line = view.lines.empty() ? 0 : view.lines.front();
    }
  }
  return views;
}

// Why a worker named by a schedule cannot go on.
std::string whyNot(World const& world, int worker, WorkerProgram const& program) {
  if (worker > world.started) {
    return workerName(worker) + " has not started";
  }
  std::string const name = workerName(worker);
  if (world.worker[worker - 1] == ended) {
    return name + " has ended";
  }
  for (StuckWorker const& stuck : stuckWorkers(world, program)) {
    if (stuck.worker == worker) {
      return name + " waits for " + stuck.waitingFor;
    }
  }
  return name + " cannot go on";
}

// Whether a step made on `otherBefore` did the same as the step made on `before`: printed or
// not, as that one did, and left the string as that one would have on `otherBefore`, by
// putting in the same text or by appending the same (none for a step that appended nothing).
// A print of the string as found shows nothing where the string is empty, so there a print
// and none are alike.
bool sameOperation(std::string const& before, std::string const& after, std::string const& printed,
                   std::string const& otherBefore, std::string const& otherAfter,
                   std::string const& otherPrinted) {
  bool const printsAlike = printed.empty() == otherPrinted.empty() ||
                           (printed.empty() ? before.empty() && otherPrinted == otherBefore
                                            : otherBefore.empty() && printed == before);
  if (!printsAlike) {
    return false;
  }
  if (otherAfter == after) {
    return true;
  }
  return after.size() >= before.size() && after.compare(0, before.size(), before) == 0 &&
         otherAfter.size() == otherBefore.size() + (after.size() - before.size()) &&
         otherAfter.compare(0, otherBefore.size(), otherBefore) == 0 &&
         otherAfter.compare(otherBefore.size(), std::string::npos, after, before.size()) == 0;
}

// A replay's simulation of one program on this thread, kept from one replay to the next, with
// what it found of steps made again on other contents of the string.
class Remaker {
 public:
  Remaker(WorkerProgram const& program, bool recording)
      : simulation_(program, recording),
        tables_(program.tables()),
        empty_(tables_.texts.intern("")),
        far_(tables_.texts.intern(std::string(farLength, 'x'))) {}

  Simulation& simulation() { return simulation_; }

  // Whether worker `worker`'s step from `before`, which made `made` and changed the string or
  // printed, decides on what it finds: made again from the same place on another content
  // (otherContents), it does otherwise. `lastRead`: the content the worker's last step, a pure
  // reading, found, or null.
  bool decidesOnWhatItFinds(World const& before, int worker, std::uint32_t const* lastRead,
                            Simulation::Made const& made) {
    Key const key{before.worker[worker - 1],
                  before.content,
                  before.variables,
                  lastRead != nullptr ? *lastRead : noContent,
                  static_cast<std::uint8_t>(worker),
                  before.lockHolder,
                  before.started};
    auto const known = decided_.find(key);
    if (known != decided_.end()) {
      return known->second;
    }
    if (decided_.size() >= mostKept) {
      decided_.clear();
    }
    bool const decides = remakeDiffers(before, worker, lastRead, made);
    decided_.emplace(key, decides);
    return decides;
  }

 private:
  // The length of the far content: past any length a worker file compares with, which is a
  // block's length or so (70 in race-demo), yet short enough to copy and number at each step
  // made again on it, and with room in the string for what a step appends.
  static constexpr std::size_t farLength = 1024;
  static constexpr std::uint32_t noContent = 0xFFFFFFFFu;
  // A step made again is found the same way from the same World, so what was found is kept,
  // for this many steps at most: those of some dozens of replays that share no state.
  static constexpr std::size_t mostKept = std::size_t{1} << 13;

  // What a step's remaking depends on: the worker's place, the string, the file's variables,
  // the worker's last reading, the lock and the workers started.
  struct Key {
    std::uint32_t point, content, variables, lastRead;
    std::uint8_t worker, lockHolder, started;
    bool operator==(Key const& other) const {
      return point == other.point && content == other.content && variables == other.variables &&
             lastRead == other.lastRead && worker == other.worker &&
             lockHolder == other.lockHolder && started == other.started;
    }
  };
  struct KeyHash {
    std::size_t operator()(Key const& key) const {
      std::uint64_t const a = (std::uint64_t{key.point} << 32) | key.content;
      std::uint64_t const b = (std::uint64_t{key.variables} << 32) | key.lastRead;
      std::uint64_t const c =
          (std::uint64_t{key.worker} << 16) | (key.lockHolder << 8) | key.started;
      return static_cast<std::size_t>(mixWord(mixWord(a ^ c) + b));
    }
  };

  // The contents a step is made again on, in the order most likely to show a decision first:
  // what the worker's last pure reading found, if it differs; a string far past any
  // threshold, for a length compared with one from below; the empty string, from above, and
  // for a check for an empty string; and one a character shorter and one a character longer
  // than the one found, for a length compared for equality or found at the edge of a range.
  // The shorter and longer are made of the string found, so that code that looks at the
  // characters finds characters like those it found; the far one is the same for every step,
  // so that the program's tables hold one such string whatever the schedules replayed.
  std::vector<std::uint32_t> otherContents(std::uint32_t found, std::uint32_t const* lastRead) {
    std::string const& text = tables_.texts.bytes(found);
    std::vector<std::uint32_t> others;
    auto const add = [&](std::uint32_t id) {
      if (id != found && std::find(others.begin(), others.end(), id) == others.end()) {
        others.push_back(id);
      }
    };
    if (lastRead != nullptr) {
      add(*lastRead);
    }
    if (text.size() + 1 < farLength) {
      add(far_);
    }
    add(empty_);
    if (!text.empty()) {
      add(tables_.texts.intern(std::string_view(text).substr(0, text.size() - 1)));
    }
    add(tables_.texts.intern(text + (text.empty() ? 'x' : text.back())));
    return others;
  }

  bool remakeDiffers(World const& before, int worker, std::uint32_t const* lastRead,
                     Simulation::Made const& made) {
    std::string const& found = tables_.texts.bytes(before.content);
    std::string const& after = tables_.texts.bytes(made.after.content);
    std::string const& printed = made.printed == 0 ? none_ : tables_.texts.bytes(made.printed - 1);
    for (std::uint32_t content : otherContents(before.content, lastRead)) {
      World then = before;
      then.content = content;
      Simulation::Made other;
      try {
        other = simulation_.step(then, worker);
      } catch (Refusal const&) {
        continue;  // what cannot be followed on that content tells nothing of this one
      }
      if (!sameOperation(found, after, printed, tables_.texts.bytes(content),
                         tables_.texts.bytes(other.after.content),
                         other.printed == 0 ? none_ : tables_.texts.bytes(other.printed - 1))) {
        return true;
      }
    }
    return false;
  }

  Simulation simulation_;
  ProgramTables& tables_;
  std::uint32_t const empty_;
  std::uint32_t const far_;
  std::string const none_;
  std::unordered_map<Key, bool, KeyHash> decided_;
};

// One Remaker for each thread and program, made once: making its simulation loads a copy of
// the library and maps fiber stacks, which costs more than a replay. It records what each
// step does to shared memory unless the file is known to be free of data races.
Remaker& remakerOf(WorkerProgram const& program, bool recording) {
  thread_local std::map<std::pair<std::uint64_t, bool>, std::unique_ptr<Remaker>> remakers;
  std::unique_ptr<Remaker>& remaker = remakers[{program.id(), recording}];
  if (!remaker) {
    remaker = std::make_unique<Remaker>(program, recording);
  }
  return *remaker;
}

}  // namespace

Replay replay(WorkerProgram const& program, Choices const& schedule) {
  bool const tellRaces = !program.knownFreeOfDataRaces();
  Remaker& remaker = remakerOf(program, tellRaces);
  Simulation& simulation = remaker.simulation();
  ProgramTables& tables = program.tables();
  Replay result;
  result.programName = program.file().name;
  TraceRecorder recorder(result);
  World world = simulation.start();
  result.first = viewsOf(world, program);
  std::vector<WorkerView> views = result.first;
  std::size_t made = 0;
  std::vector<StuckWorker> stuck;
  std::uint32_t readContent[maxWorkers] = {};  // what each worker's last pure reading found
  bool pendingRead[maxWorkers] = {};
  // Happens-before along the run, to tell each data race at the step that completes it.
  races::History history;
  std::set<races::RacePair> racesMet;
  auto const firstMet = [&](std::vector<races::RacePair> const& pairs) {
    std::vector<races::RacePair> first;
    for (races::RacePair const& pair : pairs) {
      if (racesMet.insert(pair).second) {
        first.push_back(pair);
      }
    }
    return first;
  };
  std::vector<races::RacePair> met;
  history.applyStart(simulation.startEvents(), met);
  result.startRaces = firstMet(met);
  // Once the schedule's choices are used, a state met again means the run goes round for ever.
  std::map<std::string, std::size_t> seenAfterChoices;
  std::string ending;
  for (std::size_t steps = 0;; ++steps) {
    unsigned const enabled = enabledWorkers(world, tables);
    if (enabled == 0) {
      CrashedWorker const crash = crashIn(world, program);
      if (crash.runaway) {
        ending = describeEndless(EndlessRun{EndlessRun::runaway, {{crash.worker, crash.line}}});
      } else if (crash.worker != 0) {
        ending = describeCrash(crash) + ", and the process ends there";
      } else if (!allEnded(world)) {
        stuck = stuckWorkers(world, program);
      }
      break;
    }
    if (made >= schedule.size()) {
      std::string const key(reinterpret_cast<char const*>(&world), sizeof world);
      auto const [seen, first] = seenAfterChoices.emplace(key, steps);
      if (!first) {
        ending =
            "after step " + std::to_string(steps) + " the run is where it was after step " +
            std::to_string(seen->second) + ": " +
            describeEndless(EndlessRun{
                EndlessRun::cycle, {{world.lastWorker, lineIn(world, world.lastWorker, program)}}});
        break;
      }
    }
    if (steps == longestRun) {
      throw ScheduleError("the run goes on for more than " + std::to_string(longestRun) +
                          " steps: a worker may wait for another in a loop of its own");
    }
    RawStep raw;
    int chosen = __builtin_ctz(enabled) + 1;
    if (choice_rule::isChoice(enabled)) {
      chosen = made < schedule.size()
                   ? schedule[made]
                   : choice_rule::defaultChoice(world.lastWorker, world.lastWasSleep, enabled);
      if ((enabled & workerBit(chosen)) == 0) {
        throw ScheduleError("choice " + std::to_string(made + 1) +
                            " of the schedule: " + whyNot(world, chosen, program));
      }
      raw.choice = true;
      raw.preemption =
          choice_rule::isPreemption(world.lastWorker, world.lastWasSleep, enabled, chosen);
      ++made;
    }
    WorkerPoint const& at = tables.points.note(world.worker[chosen - 1]);
    raw.worker = chosen;
    raw.call = at.call;
    raw.sleepMilliseconds = at.sleepMilliseconds;
    raw.contentBefore = tables.texts.bytes(world.content);
    World const before = world;
    // What each other worker that could go on would do from here, to tell the races of its
    // step made beside this one.
    std::vector<std::pair<int, Simulation::Made>> beside;
    for (int other = 1; other <= maxWorkers && tellRaces; ++other) {
      if (other != chosen && (enabled & workerBit(other)) != 0) {
        beside.emplace_back(other, simulation.step(world, other));
      }
    }
    Simulation::Made const step = simulation.step(world, chosen);
    world = step.after;
    met.clear();
    history.applyStep(chosen, at.call, at.waitsFor, step.events, met);
    raw.dataRaces = firstMet(met);
    for (auto const& other : beside) {
      CallKind const otherCall = tables.points.note(before.worker[other.first - 1]).call;
      std::vector<races::RacePair> const side = firstMet(races::racesSideBySide(
          chosen, at.call, step.events, other.first, otherCall, other.second.events));
      for (races::RacePair const& pair : side) {
        raw.dataRacesBeside.emplace_back(other.first, pair);
      }
    }
    bool const changes = step.printed != 0 || world.content != before.content;
    if (changes) {
      raw.readsForItself = remaker.decidesOnWhatItFinds(
          before, chosen, pendingRead[chosen - 1] ? &readContent[chosen - 1] : nullptr, step);
    }
    bool const pureRead = !changes && at.call == CallKind::lock;
    pendingRead[chosen - 1] = pureRead;
    readContent[chosen - 1] = pureRead ? before.content : readContent[chosen - 1];
    raw.contentAfter = tables.texts.bytes(world.content);
    raw.printed = step.printed == 0 ? "" : tables.texts.bytes(step.printed - 1);
    raw.lockHolder = world.lockHolder;
    raw.started = world.started;
    raw.ends = world.worker[chosen - 1] == ended;
    int const line = views[chosen - 1].line;
    views = viewsOf(world, program);
    recorder.stepped(raw, views, line);
  }
  recorder.finish(schedule, stuck.empty() ? nullptr : &stuck);
  result.ending = ending;
  return result;
}

bool fitsTheRun(std::size_t scheduleLength, Replay const& run, std::string& error) {
  if (scheduleLength > run.choicePoints) {
    error = "the schedule has " + std::to_string(scheduleLength) +
            " choices, but the run offers only " + std::to_string(run.choicePoints);
    return false;
  }
  return true;
}

// Only ScheduleError becomes a message here. The last check uses the full count written, as the
// kept choices may be cut short; when it fails, result already holds the replayed run.
bool replayWritten(WorkerProgram const& program, std::string const& written, Replay& result,
                   std::string& error) {
  Choices schedule;
  std::size_t length = 0;
  if (!parseSchedule(written, schedule, error, length)) {
    return false;
  }
  try {
    result = replay(program, schedule);
  } catch (ScheduleError const& failure) {
    error = failure.what();
    return false;
  }
  result.written = written;
  return fitsTheRun(length, result, error);
}

char const* actionName(Action action) {
  // Indexed by the value of Action, so the names must keep the order of its enumerators.
  static char const* const names[] = {"sleep", "read", "append", "fill", "reset", "print", "wait"};
  return names[static_cast<int>(action)];
}

char const* callName(CallKind call) {
  switch (call) {
    case CallKind::lock:
      return "lock";
    case CallKind::sleep:
      return "sleep";
    case CallKind::wait:
      return "wait";
    case CallKind::print:
      return "print";
    case CallKind::unlock:
      return "unlock";
    case CallKind::begin:
      return "begin";
    default:
      return "end";
  }
}

}  // namespace race_replay
