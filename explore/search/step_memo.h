// What one worker's step does, learned from the steps the simulation has made. A step
// depends only on the worker's own saved point, the string's content, the file's variables,
// whether the lock is free, the worker's own or another's, and how many workers have
// started: the simulation refuses code that reaches anything else. So a step made once is
// known for every state that agrees in those. Each learned step is made once more, the first
// time it is met again, and must come out the same; a step that does not is an internal
// error, never a catalogue.
#ifndef RACE_EXPLORE_STEP_MEMO_H
#define RACE_EXPLORE_STEP_MEMO_H

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "state_key.h"
#include "world.h"

struct LearnedStep {
  std::uint32_t point = 0;  // where the worker stands after it
  std::uint32_t content = 0;
  std::uint32_t variables = 0;
  std::uint32_t printed = 0;                     // the printed text's number + 1, 0 for none
  std::uint32_t startedPoints[maxWorkers] = {};  // the first points of the workers it started
  std::uint8_t lockHolder = 0;  // after it: 0 or the worker; `otherHolder` for unchanged
  std::uint8_t started = 0;
  bool verified = false;  // made a second time and found the same
};

const std::uint8_t otherHolder = 0xFF;

// Several threads learn and look up at once: the table is split into shards by hash, each
// with its own lock, and a lookup gives a copy.
class StepMemo {
 public:
  // The step of `worker` from `from`, if it was learned.
  bool find(World const& from, int worker, LearnedStep& step);
  // Learns the step, unless it is known already: then gives what was known in `known`, and
  // returns false.
  bool learn(World const& from, int worker, LearnedStep const& step, LearnedStep& known);
  void markVerified(World const& from, int worker);
  std::size_t size() const;

 private:
  static constexpr unsigned shardBits = 6;
  struct Slot {
    StateKey key;  // low 0: free (a key always has its worker's bits set)
    LearnedStep step;
  };
  struct alignas(64) Shard {
    std::mutex mutex;
    std::vector<Slot> slots = std::vector<Slot>(64);
    std::size_t size = 0;
  };
  static StateKey keyOf(World const& from, int worker);
  static Shard& shardOf(std::array<Shard, std::size_t{1} << shardBits>& shards,
                        StateKey const& key);
  static Slot& slotOf(Shard& shard, StateKey const& key);
  static void grow(Shard& shard);

  std::array<Shard, std::size_t{1} << shardBits> shards_;
};

// The learned step put to a World it starts from, and what the simulation made of it.
World applied(LearnedStep const& step, World const& from, int worker, bool slept);
LearnedStep learnedFrom(World const& from, int worker, World const& after, std::uint32_t printed);

#endif
