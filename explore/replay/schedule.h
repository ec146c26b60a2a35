// Schedules: the worker (1 or 2) that makes the next step at each point where both can go on,
// in order. Written as digits, where "2*30" stands for thirty 2s; spaces and commas may
// separate them ("1 2*30 1*3"). When a schedule runs out, the run goes on with no further
// preemption: the worker that made the last step goes on, unless it just slept.
#ifndef RACE_EXPLORE_SCHEDULE_H
#define RACE_EXPLORE_SCHEDULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "choice_rule.h"
#include "simulation.h"

// Far more choices than any run offers (each worker makes well under a hundred steps), and
// few enough to hold. A longer schedule is kept only this far: the replay of what is kept
// shows how many choices the run really offers.
const std::size_t longestKeptSchedule = 1 << 16;

// False, with the reason in `error`, when `text` is not a schedule. Otherwise `choices` holds
// its first choices, at most longestKeptSchedule of them, and `length` how many it gives in
// all; neither time nor memory grows with the counts written.
bool parseSchedule(std::string const& text, Choices& choices, std::string& error,
                   std::size_t& length);

// The shortest text for `choices`, in runs: "1 2*30 1*3".
std::string formatSchedule(Choices const& choices);

// A switch away from a worker that could have gone on, where it did not just sleep.
inline bool isPreemption(ChoicePoint const& point, int chosen) {
  return choice_rule::isPreemption(point.lastWorker, point.switchIsFree, chosen);
}

#endif
