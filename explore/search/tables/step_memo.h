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
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "explore/search/tables/reserved_region.h"
#include "explore/simulation/world.h"

namespace race_search {

struct LearnedStep {
  std::uint32_t point = 0;  // where the worker stands after it
  std::uint32_t content = 0;
  std::uint32_t variables = 0;
  std::uint32_t printed = 0;  // the printed text's number + 1, 0 for none
  std::uint32_t startedPoints[race_simulation::maxWorkers] =
      {};                       // the first points of the workers it started
  std::uint8_t lockHolder = 0;  // after it: 0 or the worker; `otherHolder` for unchanged
  std::uint8_t started = 0;
  bool verified = false;  // made a second time and found the same
};

const std::uint8_t otherHolder = 0xFF;

// Every thread of the search looks steps up at every step, and learns one only now and
// then: a lookup takes no lock. Learning is split into shards by hash, each with its own
// lock; a shard that grows leaves its old slots in place for lookups still reading them.
class StepMemo {
 public:
  StepMemo() = default;
  StepMemo(StepMemo const&) = delete;
  StepMemo& operator=(StepMemo const&) = delete;

  // Asks for the line that find(from, worker) will read first.
  void prefetch(race_simulation::World const& from, int worker) const;
  // The step of `worker` from `from`, if it was learned.
  bool find(race_simulation::World const& from, int worker, LearnedStep& step) const;
  // Learns the step, unless it is known already: then gives what was known in `known`, and
  // returns false.
  bool learn(race_simulation::World const& from, int worker, LearnedStep const& step,
             LearnedStep& known);
  void markVerified(race_simulation::World const& from, int worker);
  std::size_t size() const;

 private:
  static constexpr unsigned shardBits = 6;
  struct Key {
    std::uint64_t low;  // never 0: it holds the worker's number
    std::uint64_t high;
  };
  struct Slot {
    std::atomic<std::uint64_t> low{0};  // 0: free; written last, when the rest is in place
    std::uint64_t high = 0;
    LearnedStep step;
    std::atomic<bool> verified{false};
  };
  struct Slots {
    Slots(std::size_t count, Slot* room) : mask(count - 1), slot(room) {}
    std::size_t mask;
    Slot* slot;
  };
  // The slots of each shard lie apart from its lock and count, which learning writes.
  struct Shard {
    std::mutex mutex;
    std::size_t size = 0;
    std::vector<std::unique_ptr<Slots>> made;  // the newest last
  };

  static Key keyOf(race_simulation::World const& from, int worker);
  static std::uint64_t hashOf(Key const& key);
  static Slot* slotOf(Slots const& slots, Key const& key, std::uint64_t hash, bool& found);
  Slots& grown(std::size_t shard);
  Slot* roomFor(std::size_t count);

  // Slots are never freed before the memo, so each shard's are taken from the start of what
  // is left of the last chunk.
  static constexpr std::size_t chunkBytes = std::size_t{2} << 20;
  std::mutex chunksMutex_;
  std::vector<std::unique_ptr<ReservedRegion>> chunks_;
  std::size_t chunkUsed_ = 0;

  std::array<std::atomic<Slots*>, std::size_t{1} << shardBits> slots_{};
  std::array<Shard, std::size_t{1} << shardBits> shards_;
};

// The learned step put to a World it starts from, and what the simulation made of it.
race_simulation::World applied(LearnedStep const& step, race_simulation::World const& from,
                               int worker, bool slept);
LearnedStep learnedFrom(race_simulation::World const& from, int worker,
                        race_simulation::World const& after, std::uint32_t printed);

}  // namespace race_search

#endif
