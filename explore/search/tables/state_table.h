// The states the search has met, each with the step that reached it the canonical way: the
// state it came from and the worker that went. Several threads add states at once: the table
// is split into shards by the key's hash, each with its own lock, its own numbers for its
// states (a state's number tells its shard), an index of open addressing over them and one
// array of what is kept of each, so that finding or adding a state mostly touches two lines.
//
// A state keeps the way it was first reached in the earliest level, and within that level
// the way with the least digest of choices, whichever thread got there first: so the tree
// of ways, and every schedule read from it, is the same for any number of threads. Only the
// states of the level being searched keep their digest.
#ifndef RACE_EXPLORE_STATE_TABLE_H
#define RACE_EXPLORE_STATE_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "spin_lock.h"

class StateTable {
 public:
  static const std::uint32_t none = 0x1FFFFFFFu;
  // A state's number: its shard's, then its own within the shard.
  static constexpr unsigned shardBits = 13;
  static constexpr unsigned localBits = 16;
  static constexpr std::size_t shardCount = std::size_t{1} << shardBits;

  struct Way {
    std::uint64_t digest;  // of the choices that reach the state
    std::uint32_t parent;
    std::uint8_t worker;  // the worker that made the step from the parent
    bool choice;          // the parent was a point of choice
  };
  struct Reached {
    std::uint32_t state;
    bool onward;  // the state is new, or this is its better way: the search goes on from it
    bool first;   // the state is new
  };

  StateTable();
  ~StateTable();
  StateTable(StateTable const&) = delete;
  StateTable& operator=(StateTable const&) = delete;

  // Asks for the lines that reach(key) will read first, so that a thread can have several
  // on their way at once: the shard, then once that has come, its first slot to probe.
  void prefetchShard(std::uint64_t key) const;
  void prefetchSlot(std::uint64_t key) const;

  // The states that reach() adds from now on are of a new level. Called while no thread
  // reaches.
  void beginLevel() { ++level_; }
  // The state with `key`, added if it is new, and given `way` if that is better than its own.
  Reached reach(std::uint64_t key, Way const& way);

  // What is kept of a state; read while no thread reaches.
  std::uint64_t key(std::uint32_t state) const;
  std::uint32_t parent(std::uint32_t state) const;
  int worker(std::uint32_t state) const;
  bool choice(std::uint32_t state) const;
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  static constexpr std::uint32_t mostInShard = (1u << localBits) - 1;

  struct Kept {
    std::uint32_t keyLow;
    std::uint32_t keyHigh;
    std::uint32_t way;  // the parent, then the worker less one and whether it was a choice
  };
  // In one line, which a reach fetches first. The slots are read without the lock only to
  // ask for their lines.
  struct alignas(64) Shard {
    SpinLock lock;
    std::uint32_t count = 0;
    std::uint32_t level = 0;       // the last level that reached into the shard
    std::uint32_t levelStart = 0;  // its first state of that level
    // A state's own number + 1 in the low half, 16 bits of its key's hash above: 0 is free.
    std::atomic<std::uint32_t*> slots{nullptr};
    std::atomic<std::uint32_t> slotMask{0};
    std::uint32_t keptRoom = 0;
    std::uint32_t digestsRoom = 0;
    Kept* kept = nullptr;
    std::uint64_t* digests = nullptr;  // of the states from levelStart on
  };

  static std::uint64_t keyIn(Kept const& kept);
  static std::uint32_t wayOf(Way const& way);
  static void grow(Shard& shard);
  static void keep(Shard& shard, Kept const& kept, std::uint64_t digest);
  Shard const& shardOf(std::uint32_t state) const { return shards_[state >> localBits]; }
  static std::uint32_t localOf(std::uint32_t state) { return state & mostInShard; }

  std::unique_ptr<Shard[]> shards_;
  std::uint32_t level_ = 1;
};

#endif
