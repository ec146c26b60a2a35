// The search over Worlds, level by level: a level holds the states first reached with a
// given number of preemptions and choices, taken in that order, and a step that offers no
// choice stays in its level. Each level is one batch shared out among the threads, each with
// a simulation of its own: it expands the states of choice that the last level left, follows
// at once the choices that stay in this level, and follows those that earlier levels left
// for it. In a large batch each thread owns a share of the table's shards, and the states
// that a thread's steps reach in another's shards are sent to that thread to be reached. The table
// of states keeps for each state the way with the least digest of choices in its level, and a state
// of choice is expanded only once its level is done, from that way. So the states, their ways and
// the schedule each block is given do not hang on which thread made which step, or when.
#include "explore/search/explorer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "common/choice_rule.h"
#include "explore/search/explore_testing.h"
#include "explore/search/findings.h"
#include "explore/search/process_memory.h"
#include "explore/search/tables/best_digests.h"
#include "explore/search/tables/key_layout.h"
#include "explore/search/tables/state_table.h"
#include "explore/search/tables/step_memo.h"
#include "explore/search/threads/block_claims.h"
#include "explore/search/threads/level_pool.h"
#include "explore/simulation/byte_hash.h"
#include "explore/simulation/refusal.h"

using race_model::Choices;
using race_model::CrashedWorker;
using race_model::crashIn;
using race_model::EndlessRun;
using race_model::lineIn;
using race_model::pieceOfStep;
using race_model::PieceSeen;
using race_model::scheduleOfSteps;
using race_model::stuckWorkers;
using race_simulation::allEnded;
using race_simulation::CallKind;
using race_simulation::crashedWorker;
using race_simulation::enabledWorkers;
using race_simulation::ended;
using race_simulation::InternalError;
using race_simulation::maxWorkers;
using race_simulation::mixWord;
using race_simulation::ProgramTables;
using race_simulation::Refusal;
using race_simulation::Simulation;
using race_simulation::workerBit;
using race_simulation::World;
using race_worker_build::WorkerProgram;

namespace race_search {

namespace {

using Level = std::pair<int, std::uint32_t>;  // preemptions, choices

static_assert(KeyLayout::whoWentLastBits == StateTable::lastBits,
              "the table tells a state's world from who went last by the key's low bits");

// A choice made at a state, to be followed in the batch being searched.
struct Entry {
  std::uint64_t key;     // of the state it is made at
  std::uint64_t digest;  // of the choices that reach the step, the step's own among them
  std::uint8_t worker;
  bool whole;  // what the table told of the state: the states reached from it keep it whole
};

// A choice followed to its step: the state it reached waits to be reached in the table with
// the rest of its block.
struct PendingReach {
  std::uint64_t key;     // of the state reached
  std::uint64_t digest;  // of the choices that reach it
  std::uint64_t parent;  // the key of the state the choice was made at
  std::uint8_t worker;
  bool parentWhole;
};

// A state that offers a choice, the digest of a way that reached it, and a set of its
// workers: those that can go on, of a state to expand; those whose choice preempts, of
// choices that wait for a level with one more preemption. One stands for the two choices
// that most states of three workers leave waiting.
struct AtChoice {
  std::uint64_t key;
  std::uint64_t digest;
  std::uint8_t workers;  // and keptWhole
};
// Beside an AtChoice's workers: what the table told of the state, for the states reached
// from it.
const std::uint8_t keptWhole = 0x80;

AtChoice atChoice(std::uint64_t key, std::uint64_t digest, unsigned workers, bool whole) {
  return AtChoice{key, digest, static_cast<std::uint8_t>(workers | (whole ? keptWhole : 0))};
}
unsigned workersAt(AtChoice const& at) { return at.workers & ~unsigned{keptWhole}; }
bool isKeptWhole(AtChoice const& at) { return (at.workers & keptWhole) != 0; }

// A state reached again by a better way, and that way's digest.
struct Improved {
  std::uint64_t key;
  std::uint64_t digest;
};

// The choices that wait for a level, as the threads left them.
using Waiting = std::vector<std::vector<AtChoice>>;

// A batch's work is claimed in blocks of this many states to expand or choices to follow:
// enough that a block's first lines are fetched from memory together.
const std::size_t mostInBlock = 32;
// One of the batch's lists: of states to expand, or of choices that waited for this level.
struct BatchList {
  AtChoice const* toExpand;
  AtChoice const* waited;
};

// The witness of a choice of `worker` at the state with key `at`, reached by `digest`.
Witness choiceWitness(Level const& level, std::uint64_t digest, std::uint64_t at,
                      std::uint8_t worker) {
  return Witness{level.first, level.second, digest, 0, at, worker, true};
}

// The lists of choices that a thread keeps for their room, once their level is done.
const std::size_t sparePerThread = 2;

std::uint64_t digestAfter(std::uint64_t digest, int worker) {
  return mixWord(digest ^ (0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(worker)));
}

// The choice of `worker` at the state, by the state's way.
Entry choiceAt(AtChoice const& at, int worker) {
  return Entry{at.key, digestAfter(at.digest, worker), static_cast<std::uint8_t>(worker),
               isKeptWhole(at)};
}

// A list that waits for its level with most of its room unused, taken again from the list
// of an earlier, larger level, gives that room back. Done as the thread's part of the batch
// ends, while others end theirs.
void leaveNoRoomIdle(std::vector<AtChoice>& list) {
  if (list.capacity() > 2 * list.size() && list.capacity() * sizeof(AtChoice) > (256u << 10)) {
    list.shrink_to_fit();
  }
}

// One a core; but under AddressSanitizer, whose allocator gives each thread memory of its
// own, a dead pointer that a worker leaves in a register differs from thread to thread, and
// simulations on several threads would not agree: there the search keeps to one.
unsigned defaultThreads() {
  return RACE_SEARCH_ON_ONE_THREAD ? 1u : std::max(1u, std::thread::hardware_concurrency());
}

bool driverDone(World const& world) { return world.worker[0] == ended && world.worker[1] == ended; }

// What one thread of the search owns: its simulation, made when it first needs one, and
// what it found, merged when the search ends.
struct alignas(64) Thread {
  std::unique_ptr<Simulation> simulation;
  Findings found;
  // The states of the level that offer a choice, as this thread reached them, and those it
  // reached again by a better way.
  std::vector<AtChoice> toExpand;
  std::vector<Improved> improved;
  // The states of the walk in progress, to tell a run that comes round to one of them again.
  std::vector<std::uint64_t> walked;
  // The choices that this thread's expansions left with one more preemption.
  std::vector<AtChoice> preempting;
  std::vector<std::vector<AtChoice>> spare;  // of levels done, to be filled again
  // The first failure by the order of the search, so that the one reported does not hang
  // on the threads' timing.
  std::exception_ptr failure;
  Witness failedAt{};
};

class Search {
 public:
  Search(WorkerProgram const& program, ExploreOptions const& options, KeyLayout const& layout,
         Exploration& result)
      : program_(program),
        tables_(program.tables()),
        options_(options),
        testing_(options.testing != nullptr ? *options.testing : ExploreTesting()),
        layout_(layout),
        result_(result),
        pool_(options.threads != 0 ? options.threads : defaultThreads()),
        threads_(pool_.threads()),
        states_(testing_.parentHashBits, testing_.keepDominated, testing_.tableInPlaceAtOnce),
        claims_(mostInBlock, pool_.threads()) {}

  void run();
  void finish();

 private:
  Simulation& simulationOf(Thread& thread);
  Simulation::Made successor(Thread& thread, World const& from, int worker);
  void followBlock(Thread& thread, Level const& level, Entry const* entries, std::size_t count);
  void reachAll(Thread& thread, Level const& level, PendingReach const* reaches, std::size_t count);
  void followAll(Thread& thread, Level const& level, Entry const* entries, std::size_t count);
  void followWaited(Thread& thread, Level const& level, AtChoice const* waited, std::size_t count);
  void expandBlock(Thread& thread, Level const& level, AtChoice const* toExpand, std::size_t count);
  bool isBestWay(AtChoice const& at) const;
  void walk(Thread& thread, Level const& level, std::uint64_t digest, std::uint64_t parent,
            bool parentWhole, std::uint64_t key, std::uint32_t depth);
  void collectLevel(Level const& level);
  void expandChoices(Thread& thread, Level const& level, AtChoice const& at, Entry* same,
                     std::size_t& sameCount);
  template <class Work>
  void guarded(Thread& thread, Witness const& at, Work const& work);
  void takeLevel(Level const& level, Waiting const& waiting);
  void takeBlocks(Thread& thread, Level const& level);
  void rethrowFirstFailure();
  void reportProgress(Level const& level);
  Choices scheduleOf(Witness const& witness) const;

  WorkerProgram const& program_;
  ProgramTables& tables_;
  ExploreOptions const& options_;
  ExploreTesting const testing_;  // what the tests set, or the search as ever
  KeyLayout const& layout_;
  Exploration& result_;
  LevelPool pool_;
  std::vector<Thread> threads_;
  StepMemo memo_;
  StateTable states_;
  std::map<Level, Waiting> pending_;
  // The states of the last level searched that offer a choice, as the threads found them,
  // and the best digests of those reached again by a better way.
  Level expanding_{0, 0};
  std::vector<std::vector<AtChoice>> toExpand_;
  BestDigests improved_;
  std::vector<BatchList> lists_;  // of the batch being shared out, kept for their room
  BlockClaims claims_;
  std::chrono::steady_clock::time_point reported_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point budgetChecked_{};
  int budgetCheckedAtBound_ = -1;
  bool mustStop(Level const& level);
  bool anyToExpand() const;
};

Simulation& Search::simulationOf(Thread& thread) {
  if (!thread.simulation) {
    thread.simulation = std::make_unique<Simulation>(program_);
    thread.simulation->chooseAtEveryUnlock(testing_.chooseAtEveryUnlock);
  }
  return *thread.simulation;
}

Simulation::Made Search::successor(Thread& thread, World const& from, int worker) {
  bool const slept = tables_.points.note(from.worker[worker - 1]).call == CallKind::sleep;
  LearnedStep known;
  bool const learned = memo_.find(from, worker, known);
  if (learned && known.verified && !testing_.checkEveryStep) {
    thread.found.stepLearned();
    return Simulation::Made{applied(known, from, worker, slept), known.printed, {}};
  }
  Simulation::Made const made = simulationOf(thread).step(from, worker);
  thread.found.stepMade();
  LearnedStep step = learnedFrom(from, worker, made.after, made.printed);
  if (!learned) {
    if (testing_.alterLearned) {
      testing_.alterLearned(step);
    }
    if (memo_.learn(from, worker, step, known)) {
      PieceSeen piece;
      if (pieceOfStep(tables_.texts.bytes(from.content), tables_.texts.bytes(made.after.content),
                      worker, piece)) {
        thread.found.piece(piece);
      }
      return made;
    }
  }
  // Learned before, by this thread or another: made again, it must come out the same.
  if (!(applied(known, from, worker, slept) == made.after) || known.printed != made.printed) {
    throw InternalError("worker " + std::to_string(worker) +
                        "'s step came out otherwise when it was made again from a state that "
                        "agrees in all it depends on: race-explore cannot vouch for its "
                        "catalogue of this code");
  }
  memo_.markVerified(from, worker);
  return made;
}

// Now and then: a search may take hundreds of thousands of levels a second.
void Search::reportProgress(Level const& level) {
  auto const now = std::chrono::steady_clock::now();
  if (!options_.onProgress || now - reported_ < std::chrono::milliseconds(100)) {
    return;
  }
  reported_ = now;
  std::size_t steps = 0;
  for (Thread const& thread : threads_) {
    steps += thread.found.steps();
  }
  options_.onProgress(ExploreProgress{states_.size(), steps, level.first, states_.bytes()});
}

// Level after level: while the last one left states to expand, the next has one more choice
// and as many preemptions, and its batch both expands those states and follows the choices
// that they and the levels before it left.
void Search::run() {
  // Every thread's simulation made side by side first: made as each thread first needs one,
  // a thread making its own would hold up the batch the others wait for, one after another.
  pool_.each(threads_.size(), [&](unsigned, std::size_t index) {
    guarded(threads_[index], Witness{}, [&] { simulationOf(threads_[index]); });
  });
  rethrowFirstFailure();
  Thread& first = threads_[0];
  std::uint64_t const start = layout_.keyOf(simulationOf(first).start());
  toExpand_.resize(threads_.size());
  walk(first, Level{0, 0}, 0, StateTable::none, false, start, 0);
  rethrowFirstFailure();
  collectLevel(Level{0, 0});
  for (;;) {
    bool const expanding = anyToExpand();
    if (!expanding && pending_.empty()) {
      return;
    }
    Level const level =
        expanding ? Level{expanding_.first, expanding_.second + 1} : pending_.begin()->first;
    Waiting waiting;
    auto const found = pending_.find(level);
    if (found != pending_.end()) {
      waiting = std::move(found->second);
      pending_.erase(found);
    }
    states_.beginLevel(level.first);
    takeLevel(level, waiting);
    // Their room used again: a level's lists, made anew, would cost more than the level. A
    // thread takes one a level, so it keeps a few: the rest are freed, or as the lists that
    // wait shrink, the room of the largest would be kept to the end (half a gigabyte of three
    // workers at 12 passes).
    for (std::size_t list = 0; list < waiting.size(); ++list) {
      Thread& thread = threads_[list % threads_.size()];
      if (thread.spare.size() < sparePerThread) {
        waiting[list].clear();
        thread.spare.push_back(std::move(waiting[list]));
      }
    }
    collectLevel(level);
    reportProgress(level);
    if (mustStop(level)) {
      // Every level of fewer preemptions than the next one's is searched whole.
      bool const expandingNext = anyToExpand();
      int const nextBound = expandingNext      ? level.first
                            : pending_.empty() ? level.first + 1
                                               : pending_.begin()->first.first;
      if (!expandingNext && pending_.empty()) {
        return;  // it was the last level: nothing is missing
      }
      result_.completeUpToPreemptions = nextBound - 1;
      for (std::vector<AtChoice> const& list : toExpand_) {
        result_.choicesLeft += list.size();
      }
      for (auto const& [waitingLevel, lists] : pending_) {
        for (std::vector<AtChoice> const& list : lists) {
          result_.choicesLeft += list.size();
        }
      }
      return;
    }
  }
}

// The last level searched left states of choice to expand.
bool Search::anyToExpand() const {
  return std::any_of(toExpand_.begin(), toExpand_.end(),
                     [](std::vector<AtChoice> const& list) { return !list.empty(); });
}

// What the process takes is read at each new preemption bound, and within one every 20 ms:
// reading it costs more than a small level.
bool Search::mustStop(Level const& level) {
  if (options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed)) {
    result_.stopped = Exploration::Stop::interrupted;
    return true;
  }
  auto const now = std::chrono::steady_clock::now();
  bool const newBound = level.first != budgetCheckedAtBound_;
  if (options_.memoryBudget == 0 ||
      (!newBound && now - budgetChecked_ < std::chrono::milliseconds(20))) {
    return false;
  }
  budgetChecked_ = now;
  budgetCheckedAtBound_ = level.first;
  if (residentBytes() > options_.memoryBudget) {
    result_.stopped = Exploration::Stop::memory;
    return true;
  }
  return false;
}

void Search::takeLevel(Level const& level, Waiting const& waiting) {
  lists_.clear();
  claims_.clear();
  for (std::vector<AtChoice> const& list : toExpand_) {
    if (!list.empty()) {
      lists_.push_back(BatchList{list.data(), nullptr});
      claims_.add(list.size());
    }
  }
  for (std::vector<AtChoice> const& list : waiting) {
    if (!list.empty()) {
      lists_.push_back(BatchList{nullptr, list.data()});
      claims_.add(list.size());
    }
  }
  pool_.each(claims_.threadsToShare(),
             [&](unsigned thread, std::size_t) { takeBlocks(threads_[thread], level); });
  rethrowFirstFailure();
}

void Search::takeBlocks(Thread& thread, Level const& level) {
  BlockClaims::Block block{};
  while (claims_.claim(block)) {
    claims_.inPieces(block, [&](std::size_t index, std::size_t first, std::size_t count) {
      BatchList const& list = lists_[index];
      if (list.toExpand != nullptr) {
        expandBlock(thread, level, list.toExpand + first, count);
      } else {
        followWaited(thread, level, list.waited + first, count);
      }
    });
  }
  leaveNoRoomIdle(thread.preempting);
}

// What the level leaves: its states to expand, for the next batch, and the choices with one
// more preemption, for their level.
void Search::collectLevel(Level const& level) {
  std::size_t improved = 0;
  for (Thread const& thread : threads_) {
    improved += thread.improved.size();
  }
  improved_.clear(improved);
  for (std::size_t index = 0; index < threads_.size(); ++index) {
    Thread& thread = threads_[index];
    std::swap(toExpand_[index], thread.toExpand);
    thread.toExpand.clear();
    for (Improved const& way : thread.improved) {
      improved_.note(way.key, way.digest);
    }
    thread.improved.clear();
    if (!thread.preempting.empty()) {
      pending_[Level{level.first + 1, level.second + 1}].push_back(std::move(thread.preempting));
      thread.preempting.clear();
      if (!thread.spare.empty()) {
        thread.preempting = std::move(thread.spare.back());
        thread.spare.pop_back();
      }
    }
  }
  expanding_ = level;
}

// Most states are reached by one way only. One that was reached again by a better way was
// put down to be expanded once for each way, and only the best is taken.
bool Search::isBestWay(AtChoice const& at) const {
  std::uint64_t best = 0;
  return !improved_.find(at.key, best) || best == at.digest;
}

// The states of a block expanded, and the choices they leave in the level being searched
// followed at once.
void Search::expandBlock(Thread& thread, Level const& level, AtChoice const* toExpand,
                         std::size_t count) {
  std::array<Entry, maxWorkers * mostInBlock> same;
  std::size_t sameCount = 0;
  for (AtChoice const* at = toExpand; at != toExpand + count; ++at) {
    if (isBestWay(*at)) {
      guarded(thread, Witness{expanding_.first, expanding_.second, 0, 0, at->key, 0, false},
              [&] { expandChoices(thread, expanding_, *at, same.data(), sameCount); });
    }
  }
  followAll(thread, level, same.data(), sameCount);
}

// The choices that waited for this level, each made anew from its state's way.
void Search::followWaited(Thread& thread, Level const& level, AtChoice const* waited,
                          std::size_t count) {
  std::array<Entry, maxWorkers * mostInBlock> choices;
  std::size_t made = 0;
  for (AtChoice const* at = waited; at != waited + count; ++at) {
    for (int worker = 1; worker <= maxWorkers; ++worker) {
      if ((workersAt(*at) & workerBit(worker)) != 0) {
        choices[made++] = choiceAt(*at, worker);
      }
    }
  }
  followAll(thread, level, choices.data(), made);
}

void Search::followAll(Thread& thread, Level const& level, Entry const* entries,
                       std::size_t count) {
  for (std::size_t first = 0; first < count; first += mostInBlock) {
    followBlock(thread, level, entries + first, std::min(mostInBlock, count - first));
  }
}

// Runs `work`, keeping what it throws as the thread's failure where it comes first. (A
// template, not a std::function: making one may allocate, and so throw, outside the try.)
template <class Work>
void Search::guarded(Thread& thread, Witness const& at, Work const& work) {
  try {
    work();
  } catch (...) {
    if (!thread.failure || at < thread.failedAt) {
      thread.failure = std::current_exception();
      thread.failedAt = at;
    }
  }
}

void Search::rethrowFirstFailure() {
  Thread const* first = nullptr;
  for (Thread const& thread : threads_) {
    if (thread.failure && (first == nullptr || thread.failedAt < first->failedAt)) {
      first = &thread;
    }
  }
  if (first != nullptr) {
    std::rethrow_exception(first->failure);
  }
}

// The choices of a block, each made a step, the learned steps' lines asked for a stage
// before; then the states they lead to reached together.
void Search::followBlock(Thread& thread, Level const& level, Entry const* entries,
                         std::size_t count) {
  std::array<World, mostInBlock> from;
  std::array<PendingReach, mostInBlock> reached;
  std::size_t reachedCount = 0;
  auto const witnessOf = [&](Entry const& entry) {
    return choiceWitness(level, entry.digest, entry.key, entry.worker);
  };
  for (std::size_t i = 0; i < count; ++i) {
    from[i] = layout_.worldOf(entries[i].key);
    memo_.prefetch(from[i], entries[i].worker);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Entry const& entry = entries[i];
    guarded(thread, witnessOf(entry), [&] {
      Simulation::Made const made = successor(thread, from[i], entry.worker);
      if (made.printed != 0) {
        thread.found.printed(made.printed, witnessOf(entry));
      }
      PendingReach const reach{layout_.keyOf(made.after), entry.digest, entry.key, entry.worker,
                               entry.whole};
      reached[reachedCount++] = reach;
    });
  }
  reachAll(thread, level, reached.data(), reachedCount);
}

// Reached a stage at a time over a block, and on from each state while its steps offer no
// choice (into any shard: few go so far): the lines that a stage needs for one state are
// asked for a stage before, so that while one comes from memory the others' are used.
void Search::reachAll(Thread& thread, Level const& level, PendingReach const* reaches,
                      std::size_t count) {
  for (std::size_t first = 0; first < count; first += mostInBlock) {
    std::size_t const last = std::min(count, first + mostInBlock);
    for (std::size_t i = first; i < last; ++i) {
      states_.prefetchShard(reaches[i].key);
    }
    for (std::size_t i = first; i < last; ++i) {
      states_.prefetchSlot(reaches[i].key);
    }
    for (std::size_t i = first; i < last; ++i) {
      PendingReach const& reach = reaches[i];
      guarded(thread, choiceWitness(level, reach.digest, reach.parent, reach.worker), [&] {
        walk(thread, level, reach.digest, reach.parent, reach.parentWhole, reach.key, 1);
      });
    }
  }
}

// From a state reached from `parent` by a way with `digest`, the steps that offer no choice,
// as long as each reaches a state that is new or better reached this way.
// A walk that comes back to a state of its own is a run that never ends: one worker alone
// can go on, and what it does leads it round and round (a loop that takes and lets go of
// the lock, or sleeps, for ever).
void Search::walk(Thread& thread, Level const& level, std::uint64_t digest, std::uint64_t parent,
                  bool parentWhole, std::uint64_t key, std::uint32_t depth) {
  thread.walked.clear();
  for (;; ++depth) {
    StateTable::Reached const reached =
        states_.reach(key, StateTable::Way{digest, parent, parentWhole});
    if (!reached.onward) {
      if (!thread.walked.empty() &&
          std::find(thread.walked.begin(), thread.walked.end(), key) != thread.walked.end()) {
        World const looped = layout_.worldOf(key);
        int const worker = looped.lastWorker;
        thread.found.endless(
            EndlessRun{EndlessRun::cycle, {{worker, lineIn(looped, worker, program_)}}},
            Witness{level.first, level.second, digest, depth - 1, parent,
                    static_cast<std::uint8_t>(worker), false});
      }
      return;
    }
    thread.walked.push_back(key);
    World const world = layout_.worldOf(key);
    thread.found.world(world);
    unsigned const enabled = enabledWorkers(world, tables_);
    if (enabled == 0 && crashedWorker(world, tables_) != 0) {
      CrashedWorker const crash = crashIn(world, program_);
      Witness const witness{level.first, level.second, digest, depth, key, 0, false};
      if (crash.runaway) {
        thread.found.endless(EndlessRun{EndlessRun::runaway, {{crash.worker, crash.line}}},
                             witness);
      } else {
        thread.found.crash(crash, witness);
      }
      return;
    }
    if (driverDone(world) && !allEnded(world)) {
      throw Refusal(
          "a worker is still running when workers 1 and 2 have ended and race-demo's "
          "driver stops waiting: a worker must wait (waitForThreads) for each thread "
          "it starts");
    }
    if (enabled == 0) {
      if (!allEnded(world)) {
        thread.found.deadlock(stuckWorkers(world, program_),
                              Witness{level.first, level.second, digest, depth, key, 0, false});
      }
      return;
    }
    if (choice_rule::isChoice(enabled)) {
      thread.toExpand.push_back(atChoice(key, digest, enabled, reached.whole));
      if (!reached.first) {
        thread.improved.push_back(Improved{key, digest});
      }
      return;
    }
    int const worker = __builtin_ctz(enabled) + 1;
    Simulation::Made const made = successor(thread, world, worker);
    if (made.printed != 0) {
      thread.found.printed(made.printed, Witness{level.first, level.second, digest, depth, key,
                                                 static_cast<std::uint8_t>(worker), false});
    }
    parent = key;
    parentWhole = reached.whole;
    key = layout_.keyOf(made.after);
  }
}

// The choices of a state: those with as many preemptions into `same`, the others left for
// their level.
void Search::expandChoices(Thread& thread, Level const& level, AtChoice const& at, Entry* same,
                           std::size_t& sameCount) {
  World const world = layout_.worldOf(at.key);
  unsigned const enabled = workersAt(at);
  bool const mayPreempt = options_.maxPreemptions < 0 || level.first < options_.maxPreemptions;
  unsigned preempting = 0;
  for (int worker = 1; worker <= maxWorkers; ++worker) {
    if ((enabled & workerBit(worker)) == 0) {
      continue;
    }
    if (!choice_rule::isPreemption(world.lastWorker, world.lastWasSleep, enabled, worker)) {
      same[sameCount++] = choiceAt(at, worker);
    } else if (mayPreempt) {
      preempting |= workerBit(worker);
    }
  }
  if (preempting != 0) {
    thread.preempting.push_back(atChoice(at.key, at.digest, preempting, isKeptWhole(at)));
  }
}

// The choices of the steps that reach the witness's state, then the witness's own step if
// that is a choice, less the trailing choices that a replay makes by itself. A step on the
// way was a choice where more than one worker could go on, and the worker that made it is
// the last worker of the state it reached.
Choices Search::scheduleOf(Witness const& witness) const {
  std::vector<std::uint64_t> path;
  for (std::uint64_t at = witness.state; at != StateTable::none; at = states_.parent(at)) {
    path.push_back(at);
  }
  std::reverse(path.begin(), path.end());
  std::vector<std::pair<World, int>> steps;
  for (std::size_t i = 1; i < path.size(); ++i) {
    steps.emplace_back(layout_.worldOf(path[i - 1]), layout_.worldOf(path[i]).lastWorker);
  }
  if (witness.choice) {
    steps.emplace_back(layout_.worldOf(witness.state), witness.worker);
  }
  return scheduleOfSteps(steps, tables_);
}

void Search::finish() {
  Findings found;
  for (Thread const& thread : threads_) {
    found.merge(thread.found);
  }
  found.catalogue(
      tables_, [this](Witness const& witness) { return scheduleOf(witness); }, result_);
  for (Thread const& thread : threads_) {
    if (thread.simulation && thread.simulation->unlockedAccessSeen()) {
      result_.everyAccessLocked = false;
    }
  }
  result_.states = states_.size();
  result_.threads = pool_.threads();
  result_.tableBytes = states_.bytes();
  // Ended side by side: each lets its driver go and unloads its copy of the library.
  pool_.each(threads_.size(),
             [&](unsigned, std::size_t index) { threads_[index].simulation.reset(); });
}

}  // namespace

Exploration explore(WorkerProgram const& program, ExploreOptions const& options) {
  auto const start = std::chrono::steady_clock::now();
  Exploration result;
  // Started again, with room for more, whenever the numbers outgrow the layout of the keys.
  for (KeyLayout layout = KeyLayout::fitted(program.tables(), 2);;) {
    try {
      result = Exploration();
      result.maxPreemptions = options.maxPreemptions;
      Search search(program, options, layout, result);
      search.run();
      search.finish();
      break;
    } catch (LayoutOutgrown const& outgrown) {
      layout = KeyLayout::fitted(program.tables(), std::max(layout.workers(), outgrown.workers));
    }
  }
  // Each step of the search above is the steps of some real run only where no data race can
  // happen: where a worker touched shared memory without the lock, the runs are searched
  // again, each with its happens-before history, for every race they reach.
  // A search stopped early proves no code free of data races; the races are searched for up
  // to the bound that it searched whole, unless it was interrupted.
  if (result.stopped == Exploration::Stop::none) {
    program.learnEveryAccessLocked(result.everyAccessLocked);
  }
  if (!result.everyAccessLocked && result.stopped != Exploration::Stop::interrupted &&
      (result.stopped == Exploration::Stop::none || result.completeUpToPreemptions >= 0)) {
    races::RaceSearch const found = races::findDataRaces(
        program, result.stopped == Exploration::Stop::none ? options.maxPreemptions
                                                           : result.completeUpToPreemptions);
    result.dataRaces = found.races;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakBytes = peakResidentBytes();
  return result;
}

bool isCatalogued(Exploration const& exploration, std::string const& block) {
  return std::any_of(exploration.blocks.begin(), exploration.blocks.end(),
                     [&](CatalogueEntry const& entry) { return entry.block == block; });
}

}  // namespace race_search
