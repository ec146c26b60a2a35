// Schedules: the worker (1 or 2) that makes the next step at each point where both can go on,
// in order. Written as digits, where "2*30" stands for thirty 2s; spaces and commas may
// separate them ("1 2*30 1*3"). When a schedule runs out, the run goes on with no further
// preemption: the worker that made the last step goes on, unless it just slept.
#ifndef RACE_EXPLORE_SCHEDULE_H
#define RACE_EXPLORE_SCHEDULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "simulation.h"

// False, with the reason in `error`, when `text` is not a schedule.
bool parseSchedule(std::string const& text, Choices& choices, std::string& error);

// The shortest text for `choices`, in runs: "1 2*30 1*3".
std::string formatSchedule(Choices const& choices);

// A switch away from a worker that could have gone on, where it did not just sleep.
inline bool isPreemption(ChoicePoint const& point, int chosen) {
  return !point.switchIsFree && chosen != point.lastWorker;
}

// Records the choices a run made, each marked as the default or not, so that the schedule
// that reproduces the run up to any step can be written without its trailing defaults.
class ChoiceLog {
 public:
  void add(ChoicePoint const& point, int chosen);
  // The choices made so far, less the trailing ones that a replay would make by itself.
  Choices schedule() const;
  Choices const& all() const { return choices_; }
  int preemptions() const { return preemptions_; }

 private:
  Choices choices_;
  std::size_t lastNonDefault_ = 0;  // one past it
  int preemptions_ = 0;
};

#endif
