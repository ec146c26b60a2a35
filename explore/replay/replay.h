// Replays one schedule and explains it step by step: who read which length, appended,
// printed or reset, and where a step acted on a stale reading, lost another's work or printed
// the same block twice.
#ifndef RACE_EXPLORE_REPLAY_H
#define RACE_EXPLORE_REPLAY_H

#include <memory>
#include <string>
#include <vector>

#include "schedule.h"
#include "worker_source.h"

// A worker's latest reading of the string's length, as it stands after some step.
struct Reading {
  bool taken = false;  // false before its first
  std::size_t length = 0;
  bool stale = false;  // the string has changed since
};

struct TraceStep {
  int number = 0;  // from 1
  int worker = 0;
  Action action = Action::none;
  Operation operation = Operation::done;  // where in the routine the step is made
  std::size_t lengthBefore = 0;
  std::size_t lengthAfter = 0;
  std::string content;      // the string's content after the step
  std::string text;         // what was appended, put in, or printed
  bool choice = false;      // made where both workers could go on: a schedule names it
  bool preemption = false;  // this step began with a preemption
  bool fills = false;       // a replace on a reading of 0: the worker means to fill the string
  bool actsOnStaleReading = false;  // the other worker changed the string after it was read
  bool duplicate = false;           // prints what the other worker printed last, unchanged
  std::string lost;                 // what a replace threw away that was never printed
  std::string note;                 // what the step shows about the race, if anything
  Reading readings[2];              // each worker's, after the step
  Operation next[2] = {Operation::done, Operation::done};  // each worker's next step
};

struct Replay {
  std::string written;  // the schedule as the user wrote it, if written
  Choices schedule;     // the schedule followed
  Operation first[2] = {Operation::done, Operation::done};  // each worker's first step
  bool onRealThreads = false;      // made by real threads taking turns, not by the simulation
  bool matchesSimulation = false;  // on real threads: printed exactly what the simulation does
  std::size_t choicePoints = 0;    // fewer than the schedule's choices: it was too long
  int preemptions = 0;
  std::string output;
  std::vector<TraceStep> trace;
};

Replay replay(Choices const& schedule);

// Writes a Replay down as its run goes, step by step, whatever makes the steps: the
// simulation, or real threads that take turns.
class TraceRecorder {
 public:
  explicit TraceRecorder(Replay& replay);
  ~TraceRecorder();
  TraceRecorder(TraceRecorder const&) = delete;
  TraceRecorder& operator=(TraceRecorder const&) = delete;

  // The next step is made at a point where both workers could go on.
  void choiceMade(bool preemption);
  void stepped(Step const& step);
  // After the last step: the schedule followed and what the workers printed.
  void finish(Choices const& schedule, std::string output);

 private:
  class Explainer;
  Replay& replay_;
  std::unique_ptr<Explainer> explainer_;
};

// False, with the user's message in `error`, when a schedule of `scheduleLength` choices gives
// more than `run` offered.
bool fitsTheRun(std::size_t scheduleLength, Replay const& run, std::string& error);

// Replays a schedule as a user wrote it. False, with what to tell the user in `error`, when it
// is malformed or gives more choices than its run offers.
bool replayWritten(std::string const& written, Replay& result, std::string& error);

// "read", "append", "fill", "reset", "print" or "sleep".
std::string actionName(TraceStep const& step);

#endif
