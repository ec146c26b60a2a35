// Schedules: the worker (1 to 4) that makes the next step at each point where more than one
// can go on, in order. Written as digits, where "2*30" stands for thirty 2s; spaces and
// commas may separate them ("1 2*30 1*3"). When a schedule runs out, the run goes on with no
// further preemption: the worker that made the last step goes on, unless it just slept or
// cannot go on (common/choice_rule.h).
#ifndef RACE_EXPLORE_SCHEDULE_H
#define RACE_EXPLORE_SCHEDULE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "explore/simulation/world.h"

namespace race_model {

// For each point where more than one worker can go on, the worker that goes.
using Choices = std::vector<std::uint8_t>;

// More choices than any run offers (a replay stops at longestRun steps), and few enough to
// hold. A longer schedule is kept only this far: the replay of what is kept shows how many
// choices the run really offers.
const std::size_t longestRun = 100000;
const std::size_t longestKeptSchedule = longestRun + 1;

// False, with the reason in `error`, when `text` is not a schedule. Otherwise `choices` holds
// its first choices, at most longestKeptSchedule of them, and `length` how many it gives in
// all; neither time nor memory grows with the counts written.
bool parseSchedule(std::string const& text, Choices& choices, std::string& error,
                   std::size_t& length);

// The shortest text for `choices`, in runs: "1 2*30 1*3".
std::string formatSchedule(Choices const& choices);

// The schedule of a run given as each step's state and the worker that made it: the workers
// chosen where more than one could go on, less the trailing choices a replay makes by itself.
Choices scheduleOfSteps(std::vector<std::pair<race_simulation::World, int>> const& steps,
                        race_simulation::ProgramTables const& tables);

}  // namespace race_model

#endif
