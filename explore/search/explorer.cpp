// The search over Worlds, level by level: a level holds the states first reached with a
// given number of preemptions and choices, taken in that order, and a step that offers no
// choice stays in its level. Within a level the states are taken in the order of their
// schedules' digests, so that the state a step first reaches, and the schedule each block is
// given, do not hang on the order in which the levels' steps were made.
#include "explorer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include "byte_hash.h"
#include "choice_rule.h"
#include "refusal.h"
#include "state_table.h"
#include "step_memo.h"

namespace {

// A choice made at a state, to be followed once its level comes.
struct Entry {
  std::uint64_t digest;  // of the choices that reach the step, the step's own among them
  std::uint32_t parent;
  std::uint8_t worker;
};

using Level = std::pair<int, std::uint32_t>;  // preemptions, choices

// A step that reaches a state first met in its level, waiting to be taken in digest order.
struct Candidate {
  std::uint64_t digest;
  std::uint32_t parent;
  std::uint8_t worker;
  bool choice;
  StateKey key;
  bool operator<(Candidate const& other) const {
    return std::tie(digest, parent, worker) < std::tie(other.digest, other.parent, other.worker);
  }
};

// Where a block was printed or a deadlock reached: the best so far is kept.
struct Witness {
  int preemptions;
  std::uint32_t choices;
  std::uint64_t digest;
  std::uint32_t state;  // the state the step was made from, or the deadlocked state itself
  std::uint8_t worker;  // the worker that made the step; 0 for a deadlock
  bool choice;          // the step was a choice
  bool operator<(Witness const& other) const {
    return std::tie(preemptions, choices, digest, state, worker) <
           std::tie(other.preemptions, other.choices, other.digest, other.state, other.worker);
  }
};

std::uint64_t digestAfter(std::uint64_t digest, int worker) {
  return mixWord(digest ^ (0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(worker)));
}

bool driverDone(World const& world) {
  return world.worker[0] == ended && world.worker[1] == ended;
}

class Search {
 public:
  Search(WorkerProgram const& program, ExploreOptions const& options, Exploration& result)
      : program_(program),
        tables_(program.tables()),
        options_(options),
        result_(result),
        simulation_(program) {}

  void run();
  void finish();

 private:
  Simulation::Made successor(World const& from, int worker);
  void takeLevel(Level const& level, std::vector<Entry> const& entries);
  void take(Candidate const& candidate, Level const& level);
  bool expand(std::uint32_t state, Level const& level, std::uint64_t digest, Candidate& forced);
  void notePrint(std::uint32_t printed, Witness const& witness);
  void noteDeadlock(World const& world, Witness const& witness);
  Choices scheduleOf(std::uint32_t state, int worker, bool choice) const;

  WorkerProgram const& program_;
  ProgramTables& tables_;
  ExploreOptions const& options_;
  Exploration& result_;
  Simulation simulation_;
  StepMemo memo_;
  StateTable states_;
  std::map<Level, std::vector<Entry>> pending_;
  std::map<std::uint32_t, Witness> printed_;  // by the printed text's number
  // by which worker waits at which line for what
  std::map<std::vector<std::tuple<int, int, std::string>>,
           std::pair<Witness, std::vector<StuckWorker>>>
      deadlocks_;
  std::set<PieceSeen> pieces_;
  std::vector<bool> contentsSeen_;
};

Simulation::Made Search::successor(World const& from, int worker) {
  bool const slept = tables_.points.note(from.worker[worker - 1]).call == CallKind::sleep;
  LearnedStep* const known = memo_.find(from, worker);
  if (known != nullptr && known->verified && !options_.checkEveryStep) {
    ++result_.stepsFromMemo;
    return Simulation::Made{applied(*known, from, worker, slept), known->printed};
  }
  Simulation::Made const made = simulation_.step(from, worker);
  ++result_.stepsRun;
  if (known != nullptr) {
    if (!(applied(*known, from, worker, slept) == made.after) || known->printed != made.printed) {
      throw InternalError("worker " + std::to_string(worker) +
                          "'s step came out otherwise when it was made again from a state that "
                          "agrees in all it depends on: race-explore cannot vouch for its "
                          "catalogue of this code");
    }
    known->verified = true;
    return made;
  }
  LearnedStep learned = learnedFrom(from, worker, made.after, made.printed);
  if (options_.alterLearned) {
    options_.alterLearned(learned);
  }
  memo_.learn(from, worker, learned);
  PieceSeen piece;
  if (pieceOfStep(tables_.texts.bytes(from.content), tables_.texts.bytes(made.after.content),
                  worker, piece)) {
    pieces_.insert(piece);
  }
  return made;
}

void Search::notePrint(std::uint32_t printed, Witness const& witness) {
  auto const found = printed_.find(printed);
  if (found == printed_.end()) {
    printed_.emplace(printed, witness);
  } else if (witness < found->second) {
    found->second = witness;
  }
}

void Search::run() {
  take(Candidate{0, StateTable::none, 0, false, keyOf(simulation_.start())}, Level{0, 0});
  while (!pending_.empty()) {
    auto const next = pending_.begin();
    Level const level = next->first;
    std::vector<Entry> const entries = std::move(next->second);
    pending_.erase(next);
    takeLevel(level, entries);
    if (options_.onProgress) {
      options_.onProgress(ExploreProgress{states_.size(), result_.stepsRun, level.first});
    }
  }
}

void Search::takeLevel(Level const& level, std::vector<Entry> const& entries) {
  std::vector<Candidate> here;
  for (Entry const& entry : entries) {
    World const from = worldOf(states_.key(entry.parent));
    Simulation::Made const made = successor(from, entry.worker);
    if (made.printed != 0) {
      notePrint(made.printed,
                Witness{level.first, level.second, entry.digest, entry.parent, entry.worker, true});
    }
    StateKey const key = keyOf(made.after);
    if (states_.find(key) == StateTable::none) {
      here.push_back(Candidate{entry.digest, entry.parent, entry.worker, true, key});
    }
  }
  std::sort(here.begin(), here.end());
  for (Candidate const& candidate : here) {
    take(candidate, level);
  }
}

// A state first reached in its level, and the states that steps without a choice reach
// from it: they have the same choices, so they come next in the level's order.
void Search::take(Candidate const& first, Level const& level) {
  Candidate candidate = first;
  std::uint32_t state = 0;
  while (states_.add(candidate.key, candidate.parent, candidate.worker, candidate.choice, state)) {
    if (!expand(state, level, candidate.digest, candidate)) {
      return;
    }
  }
}

// Leaves the choices of `state` for their levels; where it offers none, gives the one step
// it can make in `forced` and returns true.
bool Search::expand(std::uint32_t state, Level const& level, std::uint64_t digest,
                    Candidate& forced) {
  World const world = worldOf(states_.key(state));
  if (world.content >= contentsSeen_.size()) {
    contentsSeen_.resize(world.content + 1);
  }
  contentsSeen_[world.content] = true;
  result_.workers = std::max(result_.workers, static_cast<int>(world.started));
  unsigned const enabled = enabledWorkers(world, tables_);
  if (driverDone(world) && !allEnded(world)) {
    throw Refusal("a worker is still running when workers 1 and 2 have ended and race-demo's "
                  "driver stops waiting: a worker must wait (waitForThreads) for each thread it "
                  "starts");
  }
  if (enabled == 0) {
    if (!allEnded(world)) {
      noteDeadlock(world, Witness{level.first, level.second, digest, state, 0, false});
    }
    return false;
  }
  if (!choice_rule::isChoice(enabled)) {
    int const worker = __builtin_ctz(enabled) + 1;
    Simulation::Made const made = successor(world, worker);
    if (made.printed != 0) {
      notePrint(made.printed,
                Witness{level.first, level.second, digest, state, static_cast<std::uint8_t>(worker),
                        false});
    }
    forced = Candidate{digest, state, static_cast<std::uint8_t>(worker), false, keyOf(made.after)};
    return true;
  }
  for (int worker = 1; worker <= maxWorkers; ++worker) {
    if ((enabled & workerBit(worker)) == 0) {
      continue;
    }
    int const preemptions =
        level.first +
        (choice_rule::isPreemption(world.lastWorker, world.lastWasSleep, enabled, worker) ? 1 : 0);
    if (options_.maxPreemptions >= 0 && preemptions > options_.maxPreemptions) {
      continue;
    }
    pending_[Level{preemptions, level.second + 1}].push_back(
        Entry{digestAfter(digest, worker), state, static_cast<std::uint8_t>(worker)});
  }
  return false;
}

void Search::noteDeadlock(World const& world, Witness const& witness) {
  std::vector<StuckWorker> stuck = stuckWorkers(world, program_);
  std::vector<std::tuple<int, int, std::string>> where;
  for (StuckWorker const& worker : stuck) {
    where.emplace_back(worker.worker, worker.line, worker.waitingFor);
  }
  auto const found = deadlocks_.find(where);
  if (found == deadlocks_.end()) {
    deadlocks_.emplace(where, std::make_pair(witness, std::move(stuck)));
  } else if (witness < found->second.first) {
    found->second.first = witness;
  }
}

// The choices of the steps that reach `state`, then the step of `worker` from it if that is
// a choice, less the trailing choices that a replay makes by itself.
Choices Search::scheduleOf(std::uint32_t state, int worker, bool choice) const {
  std::vector<std::uint32_t> path;
  for (std::uint32_t at = state; at != StateTable::none; at = states_.parent(at)) {
    path.push_back(at);
  }
  std::reverse(path.begin(), path.end());
  Choices choices;
  std::vector<bool> byDefault;
  auto const made = [&](std::uint32_t from, int chosen) {
    World const world = worldOf(states_.key(from));
    unsigned const enabled = enabledWorkers(world, tables_);
    choices.push_back(static_cast<std::uint8_t>(chosen));
    byDefault.push_back(chosen ==
                        choice_rule::defaultChoice(world.lastWorker, world.lastWasSleep, enabled));
  };
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (states_.choice(path[i])) {
      made(path[i - 1], states_.worker(path[i]));
    }
  }
  if (choice) {
    made(state, worker);
  }
  while (!choices.empty() && byDefault.back()) {
    choices.pop_back();
    byDefault.pop_back();
  }
  return choices;
}

void Search::finish() {
  result_.states = states_.size();
  for (std::uint32_t content = 0; content < contentsSeen_.size(); ++content) {
    if (contentsSeen_[content]) {
      result_.lengths.insert(tables_.texts.bytes(content).size());
    }
  }
  for (auto const& [printed, witness] : printed_) {
    result_.blocks.push_back(CatalogueEntry{tables_.texts.bytes(printed - 1), witness.preemptions,
                                            scheduleOf(witness.state, witness.worker, witness.choice)});
  }
  std::sort(result_.blocks.begin(), result_.blocks.end(),
            [](CatalogueEntry const& a, CatalogueEntry const& b) {
              return std::make_tuple(a.block.size(), a.minPreemptions, a.block) <
                     std::make_tuple(b.block.size(), b.minPreemptions, b.block);
            });
  for (auto const& [where, found] : deadlocks_) {
    result_.deadlocks.push_back(
        DeadlockEntry{found.second, found.first.preemptions, scheduleOf(found.first.state, 0, false)});
  }
  std::stable_sort(result_.deadlocks.begin(), result_.deadlocks.end(),
                   [](DeadlockEntry const& a, DeadlockEntry const& b) {
                     return a.minPreemptions < b.minPreemptions;
                   });
  result_.pieces = namedPieces(pieces_);
}

}  // namespace

Exploration explore(WorkerProgram const& program, ExploreOptions const& options) {
  auto const start = std::chrono::steady_clock::now();
  Exploration result;
  result.maxPreemptions = options.maxPreemptions;
  Search search(program, options, result);
  search.run();
  search.finish();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

bool isCatalogued(Exploration const& exploration, std::string const& block) {
  return std::any_of(exploration.blocks.begin(), exploration.blocks.end(),
                     [&](CatalogueEntry const& entry) { return entry.block == block; });
}
