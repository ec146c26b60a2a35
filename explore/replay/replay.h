// Replays one schedule and explains it step by step: who read the string, appended, printed
// or started it afresh, and where a step acted on a stale reading, lost another's work,
// printed the same block twice or left the workers stuck. The words come from what the
// workers did, never from a description of their code.
#ifndef RACE_EXPLORE_REPLAY_H
#define RACE_EXPLORE_REPLAY_H

#include <memory>
#include <string>
#include <vector>

#include "explore/model/deadlock.h"
#include "explore/model/pieces.h"
#include "explore/model/schedule.h"
#include "explore/races/happens_before.h"
#include "explore/workers/worker_program.h"

namespace race_replay {

enum class Action { sleep, read, append, fill, reset, print, wait };

// A worker's latest reading of the string's length, as it stands after some step: a step that
// held the lock and left the string as it was, or a step that changed the string as it decided
// on the length it found there (RawStep::readsForItself), is taken for a reading.
struct Reading {
  bool taken = false;  // false before its first
  std::size_t length = 0;
  bool stale = false;  // another worker has changed the string since; its own change does not
};

// Where a worker stands after some step.
struct WorkerView {
  bool started = false;
  bool ended = false;
  bool canGo = false;
  race_simulation::CallKind call = race_simulation::CallKind::end;  // the call it waits in
  int line = 0;            // where in the worker file; 0 where that is not known
  std::vector<int> lines;  // the lines of its calls in the worker file, innermost first
  Reading reading;
};

// One step as whatever made it saw it: the simulation, or real threads taking turns.
struct RawStep {
  int worker = 0;
  race_simulation::CallKind call = race_simulation::CallKind::lock;  // the call the step began in
  std::uint32_t sleepMilliseconds = 0;
  bool choice = false;      // made where more than one worker could go on
  bool preemption = false;  // began with a preemption
  std::string contentBefore;
  std::string contentAfter;
  std::string printed;
  int lockHolder = 0;  // after it
  int started = 0;     // workers started before it ends, counting from 1
  bool ends = false;   // the worker's routine returned within it
  // The step changes the string (or prints) as it decides on what it finds there, not on what
  // the worker read before: made again on another content (the string as the worker's last
  // reading found it, an empty one, one far longer, or one a character shorter or longer), it
  // does otherwise than append the same, put in the same, or print or not as it did.
  bool readsForItself = false;
  // The data races whose later access the step made, each the first time the run meets it.
  std::vector<races::RacePair> dataRaces;
  // The data races that another worker's next step, begun before this one ends, would make
  // with it: that worker, and the race.
  std::vector<std::pair<int, races::RacePair>> dataRacesBeside;
};

struct TraceStep {
  int number = 0;  // from 1
  int worker = 0;
  Action action = Action::read;
  std::size_t lengthBefore = 0;
  std::size_t lengthAfter = 0;
  std::string content;  // the string's content after the step
  std::string text;     // what was appended, put in, or printed
  bool choice = false;
  bool preemption = false;
  bool actsOnStaleReading = false;  // the string changed since the worker's last reading
  bool duplicate = false;           // prints what another worker printed last, unchanged
  bool ends = false;
  int lockHolder = 0;
  int line = 0;                            // where the step began in the worker file
  std::string lost;                        // what a fill or reset threw away that was never printed
  std::string note;                        // what the step shows about the race, if anything
  std::vector<WorkerView> workers;         // each worker after the step
  bool readsForItself = false;             // as in RawStep
  std::vector<races::RacePair> dataRaces;  // as in RawStep
  std::vector<std::pair<int, races::RacePair>> dataRacesBeside;  // as in RawStep
};

struct Replay {
  std::string written;           // the schedule as the user wrote it, if written
  race_model::Choices schedule;  // the schedule followed
  std::string programName;
  bool onRealThreads = false;      // made by real threads taking turns, not by the simulation
  bool matchesSimulation = false;  // on real threads: did exactly what the simulation does
  std::size_t choicePoints = 0;    // fewer than the schedule's choices: it was too long
  int preemptions = 0;
  std::string output;
  std::vector<race_model::TextPiece> pieces;  // the texts of this run, named
  std::vector<WorkerView> first;              // each worker before the first step
  // The data races met before the first step, as the workers began.
  std::vector<races::RacePair> startRaces;
  std::vector<TraceStep> trace;
  bool deadlocked = false;
  std::vector<race_model::StuckWorker> stuck;  // in a deadlock: who waits at which line, for what
  // How a run that did not end as race-demo ends ended otherwise: "worker 2 crashes at line
  // 30: calls exit(3)", or that it never ends; empty for an end or a deadlock.
  std::string ending;
};

// Writes a Replay down as its run goes, step by step, whatever makes the steps.
class TraceRecorder {
 public:
  explicit TraceRecorder(Replay& replay);
  ~TraceRecorder();
  TraceRecorder(TraceRecorder const&) = delete;
  TraceRecorder& operator=(TraceRecorder const&) = delete;

  // `views`: each worker after the step; `line`: where in the worker file the step began.
  void stepped(RawStep const& step, std::vector<WorkerView> views, int line);
  std::size_t steps() const;  // recorded so far
  // After the last step: the schedule followed; `stuck` if the run ended in a deadlock. The
  // notes are written now, when every piece of the run's texts is known.
  void finish(race_model::Choices const& schedule,
              std::vector<race_model::StuckWorker> const* stuck);

 private:
  class Explainer;
  Replay& replay_;
  std::vector<RawStep> raw_;
};

// A schedule that cannot be followed: it names a worker that cannot go on where it does, or
// gives more choices than its run offers. The user's message is in `what`.
struct ScheduleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Replays `schedule` in the simulation. Throws ScheduleError, and Refusal as exploring does.
Replay replay(race_worker_build::WorkerProgram const& program, race_model::Choices const& schedule);

// False, with the user's message in `error`, when a schedule of `scheduleLength` choices gives
// more than `run` offered.
bool fitsTheRun(std::size_t scheduleLength, Replay const& run, std::string& error);

// Replays a schedule as a user wrote it. False, with what to tell the user in `error`, when it
// is malformed or cannot be followed.
bool replayWritten(race_worker_build::WorkerProgram const& program, std::string const& written,
                   Replay& result, std::string& error);

// "sleep", "read", "append", "fill", "reset", "print" or "wait".
char const* actionName(Action action);
// "lock", "sleep", "wait", "print", "unlock", "begin" or "end".
char const* callName(race_simulation::CallKind call);

}  // namespace race_replay

#endif
