/*
 * Walks the states the workers can reach with a deque that serves as a two-level priority queue: a
 * step without a preemption goes to the front and one with a preemption to the back, so states
 * come up by fewest preemptions. Each state taken from the queue is first tried for races of two
 * steps begun together, then each enabled worker's step is applied to a copy of its history.
 * Steps, side-by-side races and histories are kept by the bytes they depend on, so equal work is
 * done once. Parent links between nodes turn a race into a schedule that leads to it.
 */
#include "explore/races/race_search.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

#include "common/choice_rule.h"

using race_model::Choices;
using race_model::scheduleOfSteps;
using race_simulation::CallKind;
using race_simulation::enabledWorkers;
using race_simulation::maxWorkers;
using race_simulation::ProgramTables;
using race_simulation::Simulation;
using race_simulation::StepEvents;
using race_simulation::workerBit;
using race_simulation::WorkerPoint;
using race_simulation::World;
using race_worker_build::WorkerProgram;

namespace races {

namespace {

// What a step depends on, and so what a learned step is kept by: all of a World but who
// went last.
std::string stepKeyOf(World const& world, int worker) {
  // The members are copied one by one, each at a fixed size, so two such keys can be joined
  // without a separator and padding between members of World never enters the key.
  std::string key(reinterpret_cast<char const*>(world.worker), sizeof world.worker);
  key.append(reinterpret_cast<char const*>(&world.content), sizeof world.content);
  key.append(reinterpret_cast<char const*>(&world.variables), sizeof world.variables);
  key += static_cast<char>(world.started);
  key += static_cast<char>(world.lockHolder);
  key += static_cast<char>(worker);
  return key;
}

// Worker 0 fills the worker's place, since real workers count from 1. Who went last and whether it
// slept must be in the key because they decide whether the next step counts as a preemption. The
// history's number can stand for its content because equal histories share one number.
std::string stateKeyOf(World const& world, std::uint32_t history) {
  std::string key = stepKeyOf(world, 0);
  key += static_cast<char>(world.lastWorker);
  key += static_cast<char>(world.lastWasSleep);
  key.append(reinterpret_cast<char const*>(&history), sizeof history);
  return key;
}

// `history` and `parent` are indexes into histories_ and nodes_. `preemptions` is the fewest found
// so far, and may fall together with `parent` and `worker` when a cheaper way in turns up.
struct Node {
  World world;
  std::uint32_t history;
  std::int64_t parent;  // -1 for the start
  std::uint8_t worker;  // that made the step from the parent
  int preemptions;
};

struct Learned {
  World after;
  StepEvents events;
};

class Search {
 public:
  // The simulation is made to record, because the events of each step are what races are found
  // from.
  Search(WorkerProgram const& program, int maxPreemptions)
      : program_(program), maxPreemptions_(maxPreemptions), simulation_(program, true) {}

  RaceSearch run();

 private:
  std::uint32_t historyId(History const& history);
  Learned const& stepOf(World const& from, int worker);
  void reach(World const& world, std::uint32_t history, std::int64_t parent, int worker,
             int preemptions, bool atBack);
  void found(std::vector<RacePair> const& pairs, std::int64_t at, int worker, int preemptions);
  Choices scheduleTo(std::int64_t at, int worker) const;
  void sideBySide(Node const& node, std::int64_t id, unsigned enabled);

  WorkerProgram const& program_;
  int maxPreemptions_;
  Simulation simulation_;
  std::vector<History> histories_;
  std::unordered_map<std::string, std::uint32_t> historyIds_;
  // References to its elements outlive later insertions, as an unordered_map gives, and sideBySide
  // relies on that when it holds two at once.
  std::unordered_map<std::string, Learned> learned_;
  // By the keys of the two steps: the races they make side by side.
  std::unordered_map<std::string, std::vector<RacePair>> sideBySide_;
  std::vector<Node> nodes_;
  std::unordered_map<std::string, std::int64_t> nodeIds_;
  std::deque<std::int64_t> queue_;
  std::map<RacePair, DataRaceEntry> races_;
};

// The number is the history's index in histories_, taken before the push: the first gets 0, the
// next new one 1.
std::uint32_t Search::historyId(History const& history) {
  std::string bytes = history.bytes();
  auto const found = historyIds_.find(bytes);
  if (found != historyIds_.end()) {
    return found->second;
  }
  auto const id = static_cast<std::uint32_t>(histories_.size());
  histories_.push_back(history);
  historyIds_.emplace(std::move(bytes), id);
  return id;
}

Learned const& Search::stepOf(World const& from, int worker) {
  std::string key = stepKeyOf(from, worker);
  auto const found = learned_.find(key);
  if (found != learned_.end()) {
    return found->second;
  }
  Simulation::Made made = simulation_.step(from, worker);
  return learned_.emplace(std::move(key), Learned{made.after, std::move(made.events)})
      .first->second;
}

// Keeps one node per state and queues it only if it is new or now costs less. A state first met
// with 1 preemption and then with 0 gets the new parent and is queued again, so that its
// successors become cheaper too; its older queue entry later adds nothing. The start has 0, which
// nothing can beat, so its parent stays -1.
void Search::reach(World const& world, std::uint32_t history, std::int64_t parent, int worker,
                   int preemptions, bool atBack) {
  std::string key = stateKeyOf(world, history);
  auto const found = nodeIds_.find(key);
  std::int64_t id = 0;
  if (found == nodeIds_.end()) {
    id = static_cast<std::int64_t>(nodes_.size());
    nodes_.push_back(Node{world, history, parent, static_cast<std::uint8_t>(worker), preemptions});
    nodeIds_.emplace(std::move(key), id);
  } else {
    id = found->second;
    Node& node = nodes_[static_cast<std::size_t>(id)];
    if (node.preemptions <= preemptions) {
      return;
    }
    node.parent = parent;
    node.worker = static_cast<std::uint8_t>(worker);
    node.preemptions = preemptions;
  }
  if (atBack) {
    queue_.push_back(id);
  } else {
    queue_.push_front(id);
  }
}

// The schedule of the steps to the node, then `worker`'s, as the catalogue's are read.
Choices Search::scheduleTo(std::int64_t at, int worker) const {
  std::vector<std::pair<World, int>> steps;  // each step's state and who made it
  if (worker != 0) {
    steps.emplace_back(nodes_[static_cast<std::size_t>(at)].world, worker);
  }
  // Walks back to the start, pairing each node's worker with the parent's world, the state that
  // step began in. The steps come out last first, hence the reversal below.
  for (std::int64_t id = at; nodes_[static_cast<std::size_t>(id)].parent >= 0;) {
    Node const& node = nodes_[static_cast<std::size_t>(id)];
    steps.emplace_back(nodes_[static_cast<std::size_t>(node.parent)].world, node.worker);
    id = node.parent;
  }
  std::reverse(steps.begin(), steps.end());
  return scheduleOfSteps(steps, program_.tables());
}

void Search::found(std::vector<RacePair> const& pairs, std::int64_t at, int worker,
                   int preemptions) {
  for (RacePair const& pair : pairs) {
    auto const known = races_.find(pair);
    // On a tie the schedule already held stays, and a schedule is built only when it will be
    // stored.
    if (known == races_.end() || known->second.minPreemptions > preemptions) {
      races_[pair] = DataRaceEntry{pair, preemptions, at < 0 ? Choices() : scheduleTo(at, worker)};
    }
  }
}

// A step runs whole in this search, yet the real threads may go on side by side from a state:
// a race of two steps begun together is met with one preemption more, within the first.
void Search::sideBySide(Node const& node, std::int64_t id, unsigned enabled) {
  ProgramTables const& tables = program_.tables();
  for (int one = 1; one <= maxWorkers; ++one) {
    // Both orders of a pair are tried, since the cost depends on which goes first, and so does the
    // outcome where both take the lock.
    for (int other = 1; other <= maxWorkers; ++other) {
      if (one == other || (enabled & workerBit(one)) == 0 || (enabled & workerBit(other)) == 0) {
        continue;
      }
      // From a node with 1 preemption this gives 2, or 3 if letting `one` go first is itself a
      // preemption; with a limit of 2 the latter is skipped.
      int const preemptions =
          node.preemptions + 1 +
          (choice_rule::isPreemption(node.world.lastWorker, node.world.lastWasSleep, enabled, one)
               ? 1
               : 0);
      if (maxPreemptions_ >= 0 && preemptions > maxPreemptions_) {
        continue;
      }
      std::string key = stepKeyOf(node.world, one) + stepKeyOf(node.world, other);
      auto known = sideBySide_.find(key);
      if (known == sideBySide_.end()) {
        CallKind const oneCall = tables.points.note(node.world.worker[one - 1]).call;
        CallKind const otherCall = tables.points.note(node.world.worker[other - 1]).call;
        Learned const& first = stepOf(node.world, one);
        Learned const& second = stepOf(node.world, other);
        known = sideBySide_
                    .emplace(std::move(key), racesSideBySide(one, oneCall, first.events, other,
                                                             otherCall, second.events))
                    .first;
      }
      found(known->second, id, one, preemptions);
    }
  }
}

RaceSearch Search::run() {
  History start;
  std::vector<RacePair> met;
  start.applyStart(simulation_.startEvents(), met);
  found(met, -1, 0, 0);
  reach(simulation_.start(), historyId(start), -1, 0, 0, true);
  ProgramTables const& tables = program_.tables();
  while (!queue_.empty()) {
    std::int64_t const id = queue_.front();
    queue_.pop_front();
    // A copy, because reach may grow nodes_ and move its elements while this one is still in use.
    Node const node = nodes_[static_cast<std::size_t>(id)];
    unsigned const enabled = enabledWorkers(node.world, tables);
    sideBySide(node, id, enabled);
    for (int worker = 1; worker <= maxWorkers; ++worker) {
      if ((enabled & workerBit(worker)) == 0) {
        continue;
      }
      bool const preempts = choice_rule::isPreemption(node.world.lastWorker,
                                                      node.world.lastWasSleep, enabled, worker);
      int const preemptions = node.preemptions + (preempts ? 1 : 0);
      if (maxPreemptions_ >= 0 && preemptions > maxPreemptions_) {
        continue;
      }
      Learned const& step = stepOf(node.world, worker);
      WorkerPoint const& at = tables.points.note(node.world.worker[worker - 1]);
      // Also a copy: applyStep changes it, and the other workers' steps must begin from the
      // history as it was.
      History history = histories_[node.history];
      met.clear();
      history.applyStep(worker, at.call, at.waitsFor, step.events, met);
      found(met, id, worker, preemptions);
      // `preempts` doubles as the choice of queue end, and the order by fewest preemptions rests
      // on it.
      reach(step.after, historyId(history), id, worker, preemptions, preempts);
    }
  }
  RaceSearch result;
  for (auto const& race : races_) {
    result.races.push_back(race.second);
  }
  // The map yields races ordered by accesses, and a stable sort keeps that order among equal
  // counts.
  std::stable_sort(result.races.begin(), result.races.end(),
                   [](DataRaceEntry const& one, DataRaceEntry const& other) {
                     return one.minPreemptions < other.minPreemptions;
                   });
  return result;
}

}  // namespace

RaceSearch findDataRaces(WorkerProgram const& program, int maxPreemptions) {
  return Search(program, maxPreemptions).run();
}

}  // namespace races
