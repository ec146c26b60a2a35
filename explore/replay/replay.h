// Replays one schedule and explains it step by step: who read which length, appended,
// printed or reset, and where a step acted on a stale reading, lost another's work or printed
// the same block twice.
#ifndef RACE_EXPLORE_REPLAY_H
#define RACE_EXPLORE_REPLAY_H

#include <string>
#include <vector>

#include "schedule.h"

struct TraceStep {
  int number = 0;  // from 1
  int worker = 0;
  Action action = Action::none;
  std::size_t lengthBefore = 0;
  std::size_t lengthAfter = 0;
  std::string text;         // what was appended, put in, or printed
  bool preemption = false;  // this step began with a preemption
  bool fills = false;       // a replace on a reading of 0: the worker means to fill the string
  std::string note;         // what the step shows about the race, if anything
};

struct Replay {
  std::string written;  // the schedule as the user wrote it, if written
  Choices schedule;     // the schedule followed
  std::size_t choicePoints = 0;  // fewer than the schedule's choices: it was too long
  int preemptions = 0;
  std::string output;
  std::vector<TraceStep> trace;
};

Replay replay(Choices const& schedule);

// Replays a schedule as a user wrote it. False, with what to tell the user in `error`, when it
// is malformed or gives more choices than its run offers.
bool replayWritten(std::string const& written, Replay& result, std::string& error);

// "read", "append", "fill", "reset", "print" or "sleep".
std::string actionName(TraceStep const& step);

#endif
