/*
 * Turns schedule text into choices and back, and draws the choices out of a run already made.
 * Parsing and formatting share the run form, a digit with an optional count, so formatted choices
 * can be parsed again. A choice has meaning by its place alone, so leaving one out anywhere but at
 * the end would shift those after it.
 */
#include "explore/model/schedule.h"

#include <algorithm>
#include <cctype>

#include "common/choice_rule.h"

using race_simulation::enabledWorkers;
using race_simulation::maxWorkers;
using race_simulation::ProgramTables;
using race_simulation::World;

namespace race_model {

bool parseSchedule(std::string const& text, Choices& choices, std::string& error,
                   std::size_t& length) {
  choices.clear();
  length = 0;
  std::string::size_type i = 0;
  while (i < text.size()) {
    char const c = text[i];
    if (c == ' ' || c == ',') {
      ++i;
      continue;
    }
    if (c < '1' || c > '0' + maxWorkers) {
      error = "schedule: '" + std::string(1, c) + "' at position " + std::to_string(i + 1) +
              ": not a worker (1 to " + std::to_string(maxWorkers) + ") or *COUNT";
      return false;
    }
    ++i;
    unsigned long count = 1;
    if (i < text.size() && text[i] == '*') {
      std::string::size_type const digits = ++i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
      }
      // Six digits at most are let through before std::stoul runs, so it cannot overflow; the test
      // for no digits keeps it from throwing on an empty string.
      if (i == digits || i - digits > 6 ||
          (count = std::stoul(text.substr(digits, i - digits))) == 0) {
        error = "schedule: the count at position " + std::to_string(digits) +
                " must be from 1 to 999999";
        return false;
      }
    }
    length += count;
    // The room left never goes below zero, since no insert passes the limit. "2*999999" alone adds
    // 999999 to length but keeps 100001 entries.
    std::size_t const kept = std::min<std::size_t>(count, longestKeptSchedule - choices.size());
    choices.insert(choices.end(), kept, static_cast<std::uint8_t>(c - '0'));
  }
  return true;
}

std::string formatSchedule(Choices const& choices) {
  std::string text;
  for (std::size_t i = 0; i < choices.size();) {
    std::size_t run = 1;
    while (i + run < choices.size() && choices[i + run] == choices[i]) {
      ++run;
    }
    if (!text.empty()) {
      text += ' ';
    }
    text += static_cast<char>('0' + choices[i]);
    if (run > 1) {
      text += '*' + std::to_string(run);
    }
    i += run;
  }
  return text;
}

Choices scheduleOfSteps(std::vector<std::pair<World, int>> const& steps,
                        ProgramTables const& tables) {
  Choices choices;
  std::vector<bool> byDefault;
  for (auto const& step : steps) {
    World const& world = step.first;
    unsigned const enabled = enabledWorkers(world, tables);
    if (choice_rule::isChoice(enabled)) {
      choices.push_back(static_cast<std::uint8_t>(step.second));
      byDefault.push_back(
          step.second == choice_rule::defaultChoice(world.lastWorker, world.lastWasSleep, enabled));
    }
  }
  // With byDefault true, false, true, true the last two choices go; the first stays, as it holds
  // the place of the second.
  while (!choices.empty() && byDefault.back()) {
    choices.pop_back();
    byDefault.pop_back();
  }
  return choices;
}

}  // namespace race_model
