// The states the search has met, each with the state it was reached from the canonical way
// (the worker that went is the state's own last worker). Several threads add states at once:
// the table is split into shards by the key's hash, each with its own lock and one array of
// open addressing, five states to a line, so that finding or adding a state mostly touches
// the shard's line and one line of slots. A state met again that was first reached in an
// earlier level, as most are, is recognised without the lock, and without writing a line that
// other threads read.
//
// A shard's array lies in the allocator while it is a few lines, as the first write to each
// of thousands of windows would cost a small search more than its table; then it grows in
// place in a window of address space of its own, of 128 KB, whose pages the system gives back
// when the array moves on; past that, in the allocator again. An array that grows in the
// allocator leaves its old memory there, which the allocator keeps for later arrays.
//
// A slot holds twelve bytes, not the sixteen of two keys. Of the state it holds the hash of its
// key, which gives the key back, less the top bits that the shard tells. Of its parent it holds
// only the top bits of the parent's hash and who went last there: the bits tell the shard and
// the slot where the parent's probe starts, and the parent is the first key there whose hash
// begins so, with the same worker last. Keys of one hash start lie in the order they came, as
// no slot is ever emptied and a shard that grows refills them in that order. A parent that came
// after another of its hash start is not the first, so the states reached from it keep it
// whole, in a short list of the shard's: reach() tells the caller which states are such, and
// the caller tells reach() of the parent it gives.
//
// A state keeps the way it was first reached in the earliest level, and within that level
// the way with the least digest of choices, whichever thread got there first: so the tree
// of ways, and every schedule read from it, is the same for any number of threads. Only the
// states of the level being searched keep their digest, in their shard's line while few.
//
// A key's low lastBits tell who went last; the rest is the world. From one world, whoever
// went last, a schedule takes at most one preemption more (only its first step can differ),
// so a state whose world was reached with fewer preemptions leads nowhere new: reach() does
// not add it. The hash keeps the low bits as they are and mixes the world above them, so the
// states of a world lie in one probe, and each keeps the low bits of the bound it came in.
#ifndef RACE_EXPLORE_STATE_TABLE_H
#define RACE_EXPLORE_STATE_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "explore/search/tables/reserved_region.h"

namespace race_search {

class StateTable {
 public:
  // No state: the start's parent, and a free slot. No key is all ones: its last worker is 4
  // at most.
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  static constexpr unsigned shardBits = 13;
  static constexpr std::size_t shardCount = std::size_t{1} << shardBits;

  struct Way {
    std::uint64_t digest;  // of the choices that reach the state
    std::uint64_t parent;  // the key of the state the step was made from, in the table, or none
    bool parentWhole;      // what reach() told of the parent: its states keep it whole
  };
  struct Reached {
    bool onward;  // the state is new, or this is its better way: the search goes on from it
    bool first;   // the state is new
    bool whole;   // of a state that goes onward: the states reached from it keep it whole
  };

  // The key's low bits that tell who went last.
  static constexpr unsigned lastBits = 4;
  // The most top bits of its parent's hash that a state keeps, beside who went last there.
  // Fewer, at least shardBits, are for tests: the fewer, the more parents are kept whole.
  // So is keeping every state, its world reached with fewer preemptions or not.
  static constexpr unsigned parentHashBits = 35;
  // `inPlaceAtOnce`, for tests: each array in a window of 64 lines from the first state, so
  // that even a small table grows in place, and a larger one moves out of its window.
  explicit StateTable(unsigned hintBits = parentHashBits, bool keepDominated = false,
                      bool inPlaceAtOnce = false);
  ~StateTable();
  StateTable(StateTable const&) = delete;
  StateTable& operator=(StateTable const&) = delete;

  // The shard that holds the state with `key`.
  static std::size_t shardOf(std::uint64_t key);

  // Asks for the lines that reach(key) will read first, so that a thread can have several
  // on their way at once: the shard, then once that has come, its first slot to probe.
  void prefetchShard(std::uint64_t key) const;
  void prefetchSlot(std::uint64_t key) const;

  // The states that reach() adds from now on are of a new level, reached with `bound`
  // preemptions. Called while no thread reaches, with bounds that never fall.
  void beginLevel(int bound);

  // The state with `key`, added if it is new, and given `way` if that is better than its own.
  Reached reach(std::uint64_t key, Way const& way);

  // The parent of a state met (`none` for the start, and for a state not met); read while no
  // thread reaches.
  std::uint64_t parent(std::uint64_t key) const;
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  // Five slots to a line: a word for each, which readers without the lock take, then the
  // rest of what each keeps of its parent, read and written under the lock. A word is 0 for a
  // free slot, and otherwise holds `taken`, the low bits of the state's hash and the low bits
  // of what it keeps of its parent; it is written last, once the state's way is in place.
  static constexpr std::size_t perBucket = 5;
  struct Shard;
  struct Bucket {
    std::atomic<std::uint64_t> word[perBucket];
    std::uint32_t parentRest[perBucket];
  };
  static_assert(sizeof(Bucket) == 64, "a bucket fills a line, as its arrays start on one");
  struct Slots {
    Bucket* buckets;
    std::uint32_t count;  // perBucket for each bucket
    std::atomic<std::uint64_t>& word(std::size_t slot) const {
      return buckets[slot / perBucket].word[slot % perBucket];
    }
    std::size_t next(std::size_t slot) const { return slot + 1 == count ? 0 : slot + 1; }
    std::uint64_t parentWord(std::size_t slot) const;
    void keep(std::size_t slot, std::uint64_t hash, std::uint64_t parentWord) const;
  };
  static Slots slotsOf(Shard const& shard);
  Bucket* nearWindowOf(std::size_t shard) const;
  Bucket* placeFor(std::size_t shard, std::size_t buckets);
  static std::uint64_t hashIn(std::size_t shard, std::uint64_t word);

  // The key is read without the lock, the digest only under it.
  struct LevelWay {
    std::atomic<std::uint64_t> key{none};
    std::uint64_t digest = 0;
  };
  // Most shards take at most one state in a level, whose way is kept in the shard itself.
  // What is read without the lock is written
  // before what tells of it: the slots before their number, a level's ways before their
  // count. Slots and ways that grew out of their room are freed only in a later level.
  struct Shard {
    std::mutex lock;
    std::atomic<std::uint32_t> level{0};  // the last level that reached into the shard
    std::uint32_t count = 0;
    std::atomic<std::uint32_t> slotCount{0};
    std::atomic<Bucket*> slots{nullptr};
    std::atomic<std::uint32_t> levelCount{0};  // of the ways of that level
    LevelWay firstWay;
    // The level's ways after the first, by key in open addressing at most half full: a
    // shard may take hundreds of states in a level of three workers. Their address and the
    // log of their number in one word, which a reader takes at once, so that it can ask
    // for the entry it will probe without first fetching a line that holds their number.
    std::atomic<std::uintptr_t> moreWays{0};
  };

  // The ways after the first, unpacked from their word.
  struct MoreWays {
    LevelWay* entries;
    std::uint32_t room;  // a power of two, or 0 with no entries
  };
  static MoreWays moreWaysOf(std::uintptr_t word);

  bool metInEarlierLevel(Shard const& shard, std::uint64_t hash, std::uint64_t key) const;
  bool dominates(std::uint64_t word, std::uint64_t hash) const;
  std::uint64_t hintOf(std::uint64_t hash) const { return hash >> (64 - hintBits_); }
  std::uint64_t parentRef(std::uint64_t parentHash) const;
  bool refersTo(std::uint64_t ref, std::uint64_t hash) const;
  std::size_t firstSlot(std::uint64_t hint, std::uint32_t slots) const;
  struct Before {
    bool alike;      // a key whose hash the parent reference of the new one would also fit
    bool dominated;  // a state of the same world from a lower bound
  };
  Before keysBefore(std::size_t shard, Slots const& slots, std::size_t slot,
                    std::uint64_t hash) const;
  void keepParent(std::size_t shard, Slots const& slots, std::size_t slot, std::uint64_t key,
                  std::uint64_t hash, Way const& way, bool whole, bool wasListed);
  void grow(Shard& shard);
  static std::uint32_t grownBuckets(std::size_t shard, std::uint32_t buckets);
  using StateAside = std::pair<std::uint64_t, std::uint64_t>;  // its hash, its parent word
  static std::vector<StateAside> const& takenAside(std::size_t shard, Slots const& old, bool free);
  void keepWay(Shard& shard, std::uint64_t hash, std::uint64_t key, std::uint64_t digest);
  MoreWays growWays(Shard& shard, MoreWays const& old);
  void forgetWays(Shard& shard);
  static void clearMoreWays(Shard& shard);
  static void placeWay(MoreWays const& more, std::uint64_t hash, std::uint64_t key,
                       std::uint64_t digest);
  template <class ShardOrConst>
  static auto levelWay(ShardOrConst& shard, std::uint64_t hash, std::uint64_t key)
      -> decltype(&shard.firstWay);
  // The slot of the state with the hash in the shard, or -1; and whether a state it met on
  // the way dominates the one with the hash.
  std::ptrdiff_t slotIn(Shard const& shard, std::uint64_t hash, bool& dominated) const;
  void retire(Shard const& shard, void* memory);

  // What grew out of its room in a level, freed as the next begins, when no reader is left
  // that could still hold it. In lists by shard, so that threads that grow shards at once
  // seldom wait for each other's lock.
  static constexpr std::size_t retiredLists = 64;
  struct Retired {
    std::mutex lock;
    std::vector<void*> memory;
  };
  void freeAll(Retired& list) const;

  // The parents kept whole, by shard, and the start's, which has none: a state of the list
  // and its parent. Read and written under the shard's lock.
  using WholeParents = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

  unsigned hintBits_;
  bool keepDominated_;
  std::size_t smallArrayBytes_;  // at most, of an array that lies in the allocator
  ReservedRegion near_;
  std::size_t nearWindowBytes_;
  std::uint64_t boundTag_ = 0;  // the low bits of the bound of the level being searched
  std::unique_ptr<Shard[]> shards_;
  std::unique_ptr<WholeParents[]> wholeParents_;
  std::uint32_t level_ = 1;
  std::unique_ptr<Retired[]> retired_;
};

}  // namespace race_search

#endif
