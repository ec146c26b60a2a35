#include "explore/search/tables/state_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>

#include "explore/simulation/byte_hash.h"

namespace race_search {

namespace {

// Who went last, in the key's low bits and the hash's alike.
const std::uint64_t lastMask = (std::uint64_t{1} << StateTable::lastBits) - 1;
const std::uint64_t worldMask = ~std::uint64_t{0} >> StateTable::lastBits;
const std::uint64_t worldSalt = 0x9E3779B97F4A7C15ull & worldMask;

// The world mixed, within its own bits: each step can be undone, so the hash gives the key
// back. The shard comes from the hash's top bits and the first slot probed from the bits
// after them, so that the top bits that a state keeps of its parent tell both.
std::uint64_t const mixFactor = 0xd6e8feb86659fd93ull;
const unsigned mixShift = (64 - StateTable::lastBits) / 2;
constexpr std::uint64_t inverseOf(std::uint64_t odd) {
  std::uint64_t inverse = odd;  // right in its low three bits; each round doubles them
  for (int round = 0; round < 5; ++round) {
    inverse *= 2 - odd * inverse;
  }
  return inverse;
}
// A shift by half the bits or more undoes itself.
std::uint64_t mixedWorld(std::uint64_t world, std::uint64_t factor) {
  world ^= world >> mixShift;
  world = world * factor & worldMask;
  world ^= world >> mixShift;
  world = world * factor & worldMask;
  return world ^ world >> mixShift;
}
std::uint64_t hashOf(std::uint64_t key) {
  return mixedWorld(key >> StateTable::lastBits ^ worldSalt, mixFactor) << StateTable::lastBits |
         (key & lastMask);
}
std::uint64_t keyOfHash(std::uint64_t hash) {
  return (mixedWorld(hash >> StateTable::lastBits, inverseOf(mixFactor)) ^ worldSalt)
             << StateTable::lastBits |
         (hash & lastMask);
}
unsigned shardIn(std::uint64_t hash) {
  return static_cast<unsigned>(hash >> (64 - StateTable::shardBits));
}

// A slot's word: taken, twelve bits of what the state keeps of its parent, and the low bits
// of its hash, those that its shard does not tell.
const unsigned hashBits = 64 - StateTable::shardBits;
const std::uint64_t hashLow = (std::uint64_t{1} << hashBits) - 1;
const unsigned parentLowBits = 63 - hashBits;
const std::uint64_t taken = std::uint64_t{1} << 63;
// What a state keeps of its parent, from the low bits up: the low bits of the bound the
// state came in (in the word, which readers without the lock take), who went last at the
// parent, the top bits of the parent's hash, and two flags.
const std::uint64_t boundTagMask = 7;
const unsigned parentLastShift = 3;
const unsigned hintShift = parentLastShift + StateTable::lastBits;
const std::uint64_t keptWhole = std::uint64_t{1}
                                << (hintShift + StateTable::parentHashBits);  // its states do
const std::uint64_t parentListed = keptWhole << 1;  // its parent is in the list
const std::uint64_t refMask = keptWhole - 1 - boundTagMask;
static_assert(StateTable::parentHashBits + hintShift + 2 <= parentLowBits + 32,
              "what a state keeps of its parent fits its word and the rest");

// The first entry probed among a level's ways.
std::size_t firstWayEntry(std::uint64_t hash, std::uint32_t room) {
  return static_cast<std::size_t>(hash >> 32) & (room - 1);
}

// The entry of the state with `key` in its shard's list of parents kept whole, or the end.
template <class WholeParents>
auto listedEntry(WholeParents& listed, std::uint64_t key) {
  return std::find_if(listed.begin(), listed.end(),
                      [&](auto const& kept) { return kept.first == key; });
}

// The slots' buckets start on a line, so that each is one, and the level's ways, so that
// their address leaves its low bits free for the log of their number.
const std::size_t lineBytes = 64;

// A shard's array moves to its window once past smallArrayBytes, back to the allocator once
// past nearWindowBytes, and grows by steps of its own once past largeArrayBytes.
const std::size_t smallArrayBytes = 2048;
const std::size_t nearWindowBytes = 128 << 10;
const std::size_t largeArrayBytes = 64 << 10;

template <class T>
T* allocatedInLines(std::size_t count) {
  std::size_t const bytes = (count * sizeof(T) + lineBytes - 1) / lineBytes * lineBytes;
  void* const more = std::aligned_alloc(lineBytes, bytes);
  if (more == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<T*>(more);
}

}  // namespace

StateTable::MoreWays StateTable::moreWaysOf(std::uintptr_t word) {
  std::uintptr_t const logRoom = word & (lineBytes - 1);
  return MoreWays{reinterpret_cast<LevelWay*>(word - logRoom),
                  logRoom == 0 ? 0 : std::uint32_t{1} << logRoom};
}

StateTable::StateTable(unsigned hintBits, bool keepDominated, bool inPlaceAtOnce)
    : hintBits_(std::clamp(hintBits, shardBits, parentHashBits)),
      keepDominated_(keepDominated),
      smallArrayBytes_(inPlaceAtOnce ? 0 : smallArrayBytes),
      near_(shardCount * (inPlaceAtOnce ? 64 * lineBytes : nearWindowBytes),
            shardCount * lineBytes),
      nearWindowBytes_(near_.bytes() / shardCount),
      shards_(new Shard[shardCount]),
      wholeParents_(new WholeParents[shardCount]),
      retired_(new Retired[retiredLists]) {}

StateTable::Bucket* StateTable::nearWindowOf(std::size_t shard) const {
  return reinterpret_cast<Bucket*>(near_.start() + shard * nearWindowBytes_);
}

// Where the shard's array of `buckets` lies: in its window, or in the allocator.
StateTable::Bucket* StateTable::placeFor(std::size_t shard, std::size_t buckets) {
  std::size_t const bytes = buckets * sizeof(Bucket);
  if (bytes > smallArrayBytes_ && bytes <= nearWindowBytes_) {
    return nearWindowOf(shard);
  }
  return allocatedInLines<Bucket>(buckets);
}

StateTable::Slots StateTable::slotsOf(Shard const& shard) {
  return Slots{shard.slots.load(std::memory_order_relaxed),
               shard.slotCount.load(std::memory_order_relaxed)};
}

std::uint64_t StateTable::hashIn(std::size_t shard, std::uint64_t word) {
  return std::uint64_t{shard} << hashBits | (word & hashLow);
}

std::uint64_t StateTable::Slots::parentWord(std::size_t slot) const {
  std::uint64_t const word = this->word(slot).load(std::memory_order_relaxed);
  return (word & ~taken) >> hashBits |
         std::uint64_t{buckets[slot / perBucket].parentRest[slot % perBucket]} << parentLowBits;
}

// The word last, for readers without the lock.
void StateTable::Slots::keep(std::size_t slot, std::uint64_t hash, std::uint64_t parentWord) const {
  buckets[slot / perBucket].parentRest[slot % perBucket] =
      static_cast<std::uint32_t>(parentWord >> parentLowBits);
  word(slot).store(taken | (parentWord & ((std::uint64_t{1} << parentLowBits) - 1)) << hashBits |
                       (hash & hashLow),
                   std::memory_order_release);
}

// From the bits of the hint after the shard's, scaled to the shard's number of slots, which
// need not be a power of two.
std::size_t StateTable::firstSlot(std::uint64_t hint, std::uint32_t slots) const {
  unsigned const placeBits = hintBits_ - shardBits;
  std::uint64_t const place = hint & ((std::uint64_t{1} << placeBits) - 1);
  return static_cast<std::size_t>(place * slots >> placeBits);
}

StateTable::~StateTable() {
  for (std::size_t list = 0; list < retiredLists; ++list) {
    freeAll(retired_[list]);
  }
  for (std::size_t index = 0; index < shardCount; ++index) {
    Bucket* const buckets = shards_[index].slots.load(std::memory_order_relaxed);
    if (!near_.holds(buckets)) {
      std::free(buckets);
    }
    std::free(moreWaysOf(shards_[index].moreWays.load(std::memory_order_relaxed)).entries);
  }
}

void StateTable::beginLevel(int bound) {
  boundTag_ = static_cast<std::uint64_t>(bound) & boundTagMask;
  ++level_;
  for (std::size_t list = 0; list < retiredLists; ++list) {
    freeAll(retired_[list]);
  }
}

// A near window that its shard left is given back, not freed.
void StateTable::freeAll(Retired& list) const {
  for (void* memory : list.memory) {
    if (near_.holds(memory)) {
      ReservedRegion::release(memory, nearWindowBytes_);
    } else {
      std::free(memory);
    }
  }
  list.memory.clear();
}

void StateTable::retire(Shard const& shard, void* memory) {
  if (memory != nullptr) {
    Retired& list = retired_[static_cast<std::size_t>(&shard - shards_.get()) % retiredLists];
    std::lock_guard<std::mutex> const lock(list.lock);
    list.memory.push_back(memory);
  }
}

std::size_t StateTable::shardOf(std::uint64_t key) { return shardIn(hashOf(key)); }

void StateTable::prefetchShard(std::uint64_t key) const {
  __builtin_prefetch(&shards_[shardIn(hashOf(key))], 1);
}

void StateTable::prefetchSlot(std::uint64_t key) const {
  std::uint64_t const hash = hashOf(key);
  Shard const& shard = shards_[shardIn(hash)];
  Bucket const* const buckets = shard.slots.load(std::memory_order_relaxed);
  if (buckets != nullptr) {
    std::size_t const first =
        firstSlot(hintOf(hash), shard.slotCount.load(std::memory_order_relaxed));
    __builtin_prefetch(buckets + first / perBucket, 1);
  }
  // And the entry among the level's ways that reach() would probe for the state, or fill if
  // the state is new, fetched now so that a new state does not wait for it under the shard's
  // lock.
  if (shard.level.load(std::memory_order_relaxed) == level_ &&
      shard.levelCount.load(std::memory_order_relaxed) > 1) {
    MoreWays const more = moreWaysOf(shard.moreWays.load(std::memory_order_relaxed));
    if (more.room != 0) {
      __builtin_prefetch(more.entries + firstWayEntry(hash, more.room), 1);
    }
  }
}

// Without the lock: whether the state is in the table and was first reached in an earlier
// level, or is passed for a state of its world from a lower bound. False also where that
// cannot be told yet, as while its shard grows.
bool StateTable::metInEarlierLevel(Shard const& shard, std::uint64_t hash,
                                   std::uint64_t key) const {
  bool dominated = false;
  if (slotIn(shard, hash, dominated) < 0) {
    return dominated;
  }
  // Had the state been added in this level, the shard's level and the state's way would
  // have been written before its key.
  return shard.level.load(std::memory_order_acquire) != level_ ||
         levelWay(shard, hash, key) == nullptr;
}

// A state of the same world whose bound has other low bits came in a lower bound: all
// earlier levels' bounds are as low or lower. One eight bounds lower looks alike, and then
// the state is kept, as it may be.
bool StateTable::dominates(std::uint64_t word, std::uint64_t hash) const {
  return !keepDominated_ && ((word ^ hash) & hashLow & ~lastMask) == 0 &&
         (word >> hashBits & boundTagMask) != boundTag_;
}

// The number of slots is read before the slots, which were written before it. Every state of
// the world that a probe meets is a real one, whatever the reader's timing; but a reader that
// took the number before the shard grew reads slots being placed again, and may meet no free
// one: it gives up after as many as it took.
std::ptrdiff_t StateTable::slotIn(Shard const& shard, std::uint64_t hash, bool& dominated) const {
  std::uint32_t const size = shard.slotCount.load(std::memory_order_acquire);
  Slots const slots{shard.slots.load(std::memory_order_acquire), size};
  std::size_t i = size == 0 ? 0 : firstSlot(hintOf(hash), size);
  for (std::uint32_t probed = 0; probed < size; ++probed, i = slots.next(i)) {
    std::uint64_t const met = slots.word(i).load(std::memory_order_acquire);
    if (met == 0) {
      return -1;
    }
    if ((met & hashLow) == (hash & hashLow)) {
      return static_cast<std::ptrdiff_t>(i);
    }
    dominated = dominated || dominates(met, hash);
  }
  return -1;
}

StateTable::Reached StateTable::reach(std::uint64_t key, Way const& way) {
  std::uint64_t const hash = hashOf(key);
  std::size_t const index = shardIn(hash);
  Shard& shard = shards_[index];
  if (metInEarlierLevel(shard, hash, key)) {
    return Reached{false, false, false};
  }
  std::lock_guard<std::mutex> const lock(shard.lock);
  if (shard.level.load(std::memory_order_relaxed) != level_) {
    forgetWays(shard);
    shard.level.store(level_, std::memory_order_release);
  }
  // Filled up to four fifths: a probe stays short, and fuller tables would take longer
  // probes, emptier ones more memory.
  if (5 * (std::size_t{shard.count} + 1) >
      4 * std::size_t{shard.slotCount.load(std::memory_order_relaxed)}) {
    grow(shard);
  }
  Slots const slots = slotsOf(shard);
  std::uint64_t const hint = hintOf(hash);
  for (std::size_t i = firstSlot(hint, slots.count);; i = slots.next(i)) {
    std::uint64_t const met = slots.word(i).load(std::memory_order_relaxed);
    if (met == 0) {
      // Told again under the lock: the probe without it may have read a shard that grew.
      Before const before = keysBefore(index, slots, i, hash);
      if (before.dominated) {
        return Reached{false, false, false};
      }
      bool const whole = before.alike;
      keepWay(shard, hash, key, way.digest);
      keepParent(index, slots, i, key, hash, way, whole, false);
      ++shard.count;
      return Reached{true, true, whole};
    }
    if ((met & hashLow) != (hash & hashLow)) {
      continue;
    }
    LevelWay* const known = levelWay(shard, hash, key);
    if (known == nullptr || way.digest >= known->digest) {
      return Reached{false, false, false};
    }
    known->digest = way.digest;
    std::uint64_t const word = slots.parentWord(i);
    bool const whole = (word & keptWhole) != 0;
    keepParent(index, slots, i, key, hash, way, whole, (word & parentListed) != 0);
    return Reached{true, false, whole};
  }
}

// The keys before `slot`, in the probe that starts where the hash's own would: whether one
// fits the reference that a state reached from the hash's would keep, so that the reference
// could not tell which was meant, and whether one dominates it.
StateTable::Before StateTable::keysBefore(std::size_t shard, Slots const& slots, std::size_t slot,
                                          std::uint64_t hash) const {
  std::uint64_t const ref = parentRef(hash);
  Before before{false, false};
  for (std::size_t i = firstSlot(hintOf(hash), slots.count); i != slot; i = slots.next(i)) {
    std::uint64_t const met = slots.word(i).load(std::memory_order_relaxed);
    before.alike = before.alike || refersTo(ref, hashIn(shard, met));
    before.dominated = before.dominated || dominates(met, hash);
  }
  return before;
}

// A parent told by the top bits of its hash, which tell where its probe starts, and by who
// went last there, which its world's other states do not share.
std::uint64_t StateTable::parentRef(std::uint64_t parentHash) const {
  return hintOf(parentHash) << hintShift | (parentHash & lastMask) << parentLastShift;
}

bool StateTable::refersTo(std::uint64_t ref, std::uint64_t hash) const {
  return ((ref ^ parentRef(hash)) & refMask) == 0;
}

// The state in `slot` given its way's parent: by its reference, or whole in the shard's list
// where the reference would not tell it.
void StateTable::keepParent(std::size_t shard, Slots const& slots, std::size_t slot,
                            std::uint64_t key, std::uint64_t hash, Way const& way, bool whole,
                            bool wasListed) {
  bool const listIt = way.parent == none || way.parentWhole;
  if (listIt || wasListed) {
    WholeParents& listed = wholeParents_[shard];
    auto const entry = listedEntry(listed, key);
    if (listIt && entry != listed.end()) {
      entry->second = way.parent;
    } else if (listIt) {
      listed.emplace_back(key, way.parent);
    } else if (entry != listed.end()) {
      *entry = listed.back();
      listed.pop_back();
    }
  }
  std::uint64_t const ref = listIt ? 0 : parentRef(hashOf(way.parent));
  slots.keep(slot, hash, ref | boundTag_ | (whole ? keptWhole : 0) | (listIt ? parentListed : 0));
}

// The way of a state of the shard's last level, or null for a state of an earlier one. The
// ways' count is read before the ways, which were written before it; an entry's key is
// written after its digest.
template <class ShardOrConst>
auto StateTable::levelWay(ShardOrConst& shard, std::uint64_t hash, std::uint64_t key)
    -> decltype(&shard.firstWay) {
  std::uint32_t const ways = shard.levelCount.load(std::memory_order_acquire);
  if (ways == 0) {
    return nullptr;
  }
  if (shard.firstWay.key.load(std::memory_order_relaxed) == key) {
    return &shard.firstWay;
  }
  if (ways == 1) {
    return nullptr;
  }
  MoreWays const more = moreWaysOf(shard.moreWays.load(std::memory_order_acquire));
  for (std::size_t i = firstWayEntry(hash, more.room);; i = (i + 1) & (more.room - 1)) {
    std::uint64_t const met = more.entries[i].key.load(std::memory_order_acquire);
    if (met == key) {
      return &more.entries[i];
    }
    if (met == none) {
      return nullptr;
    }
  }
}

void StateTable::keepWay(Shard& shard, std::uint64_t hash, std::uint64_t key,
                         std::uint64_t digest) {
  std::uint32_t const ways = shard.levelCount.load(std::memory_order_relaxed);
  if (ways == 0) {
    shard.firstWay.digest = digest;
    shard.firstWay.key.store(key, std::memory_order_relaxed);
  } else {
    if (ways == 1) {
      clearMoreWays(shard);
    }
    MoreWays more = moreWaysOf(shard.moreWays.load(std::memory_order_relaxed));
    if (2 * ways > more.room) {
      more = growWays(shard, more);
    }
    placeWay(more, hash, key, digest);
  }
  shard.levelCount.store(ways + 1, std::memory_order_release);
}

// A way put in the first free entry from its own: its key last, for readers without the lock.
void StateTable::placeWay(MoreWays const& more, std::uint64_t hash, std::uint64_t key,
                          std::uint64_t digest) {
  std::size_t i = firstWayEntry(hash, more.room);
  while (more.entries[i].key.load(std::memory_order_relaxed) != none) {
    i = (i + 1) & (more.room - 1);
  }
  more.entries[i].digest = digest;
  more.entries[i].key.store(key, std::memory_order_release);
}

// Twice the entries, filled from the old ones, which are kept for readers until a later level.
StateTable::MoreWays StateTable::growWays(Shard& shard, MoreWays const& old) {
  unsigned const logRoom = old.room == 0 ? 2 : static_cast<unsigned>(__builtin_ctz(old.room)) + 1;
  MoreWays const more{allocatedInLines<LevelWay>(std::size_t{1} << logRoom),
                      std::uint32_t{1} << logRoom};
  for (std::size_t i = 0; i < more.room; ++i) {
    new (&more.entries[i]) LevelWay();
  }
  for (std::uint32_t j = 0; j < old.room; ++j) {
    std::uint64_t const key = old.entries[j].key.load(std::memory_order_relaxed);
    if (key != none) {
      placeWay(more, hashOf(key), key, old.entries[j].digest);
    }
  }
  shard.moreWays.store(reinterpret_cast<std::uintptr_t>(more.entries) | logRoom,
                       std::memory_order_release);
  retire(shard, old.entries);
  return more;
}

// The ways of the shard's last level forgotten, as its first state of a new level comes: its
// count. The entries after the first are cleared only when this level needs
// them, as few do where the levels are small.
void StateTable::forgetWays(Shard& shard) { shard.levelCount.store(0, std::memory_order_relaxed); }

// What an earlier level left among the entries after the first. A reader that meets one of
// them still takes its state for one of this level's, and asks again under the lock.
void StateTable::clearMoreWays(Shard& shard) {
  MoreWays const more = moreWaysOf(shard.moreWays.load(std::memory_order_relaxed));
  for (std::uint32_t i = 0; i < more.room; ++i) {
    more.entries[i].key.store(none, std::memory_order_relaxed);
  }
}

// Half as many slots again while the array is small, all shards in step, so that their
// growths fall in a few levels, not one in each of thousands of small levels. Past
// largeArrayBytes, where the unused room costs hundreds of megabytes, a third again, and
// each shard on steps of its own, shifted by a share of a step: grown in step, the shards
// would all be nearly empty at once, and a search that ended just after would keep the
// table half empty.
std::uint32_t StateTable::grownBuckets(std::size_t shard, std::uint32_t buckets) {
  double const first = static_cast<double>(largeArrayBytes / sizeof(Bucket));
  if (buckets < first) {
    return buckets == 0 ? 4 : buckets + buckets / 2;
  }
  double const factor = 4.0 / 3;
  double const shift = std::fmod(static_cast<double>(shard) * 0.6180339887498949, 1.0);
  double step = std::floor(std::log(buckets / first) / std::log(factor) - shift);
  for (;; ++step) {
    auto const next = static_cast<std::uint32_t>(std::ceil(first * std::pow(factor, step + shift)));
    if (next > buckets) {
      return next;
    }
  }
}

// The shard's states in the order of their probes, from a free slot round, each as its hash
// and what it keeps of its parent; their slots freed where the shard grows in place.
std::vector<StateTable::StateAside> const& StateTable::takenAside(std::size_t shard,
                                                                  Slots const& old, bool free) {
  thread_local std::vector<StateAside> aside;
  aside.clear();
  std::size_t start = 0;
  while (start < old.count && old.word(start).load(std::memory_order_relaxed) != 0) {
    ++start;
  }
  for (std::size_t step = 0, j = start; step < old.count; ++step) {
    j = old.next(j);
    std::uint64_t const word = old.word(j).load(std::memory_order_relaxed);
    if (word != 0) {
      aside.emplace_back(hashIn(shard, word), old.parentWord(j));
      if (free) {
        old.word(j).store(0, std::memory_order_relaxed);
      }
    }
  }
  return aside;
}

// More slots (see grownBuckets), filled from the old ones. The old slots are taken aside
// in the order of their probes, from a free one round, and placed again in that order, so
// that the keys of one hash start stay in the order they came. Readers without the lock may
// read the slots meanwhile: each word they meet is a state of the shard's, or free, and an
// array that moves is freed (or its near window given back) only in a later level.
void StateTable::grow(Shard& shard) {
  std::size_t const index = static_cast<std::size_t>(&shard - shards_.get());
  Slots const old = slotsOf(shard);
  std::uint32_t const buckets = old.count / perBucket;
  std::size_t const grown = grownBuckets(index, buckets);
  Bucket* const place = placeFor(index, grown);
  bool const inPlace = place == old.buckets;
  std::vector<StateAside> const& aside = takenAside(index, old, inPlace);
  std::uint32_t const count = static_cast<std::uint32_t>(grown * perBucket);
  Slots const slots{place, count};
  for (std::size_t i = inPlace ? buckets : 0; i < grown; ++i) {
    for (std::size_t slot = 0; slot < perBucket; ++slot) {
      new (&slots.buckets[i].word[slot]) std::atomic<std::uint64_t>(0);
    }
  }
  for (auto const& [hash, parentWord] : aside) {
    std::size_t i = firstSlot(hintOf(hash), count);
    while (slots.word(i).load(std::memory_order_relaxed) != 0) {
      i = slots.next(i);
    }
    slots.keep(i, hash, parentWord);
  }
  // The slots before their number: a reader that sees the new number sees them all placed.
  shard.slots.store(slots.buckets, std::memory_order_release);
  shard.slotCount.store(count, std::memory_order_release);
  if (!inPlace) {
    retire(shard, old.buckets);
  }
}

// The first key from the hint's probe start whose hash begins as the hint, with the same
// worker last: of the keys of that start, the parent came first, or the state keeps it whole.
std::uint64_t StateTable::parent(std::uint64_t key) const {
  std::uint64_t const hash = hashOf(key);
  std::size_t const index = shardIn(hash);
  Shard const& shard = shards_[index];
  bool dominated = false;
  std::ptrdiff_t const slot = slotIn(shard, hash, dominated);
  if (slot < 0) {
    return none;
  }
  std::uint64_t const word = slotsOf(shard).parentWord(static_cast<std::size_t>(slot));
  if ((word & parentListed) != 0) {
    WholeParents const& listed = wholeParents_[index];
    auto const entry = listedEntry(listed, key);
    if (entry == listed.end()) {
      throw std::logic_error("the table of states lost the parent of a state");
    }
    return entry->second;
  }
  std::uint64_t const ref = word & refMask;
  std::uint64_t const hint = ref >> hintShift;
  std::size_t const parentIndex = static_cast<std::size_t>(hint >> (hintBits_ - shardBits));
  Slots const parentSlots = slotsOf(shards_[parentIndex]);
  for (std::size_t i = firstSlot(hint, parentSlots.count);; i = parentSlots.next(i)) {
    std::uint64_t const met = parentSlots.word(i).load(std::memory_order_relaxed);
    if (met == 0) {
      throw std::logic_error("the table of states lost the parent of a state");
    }
    std::uint64_t const parentHash = hashIn(parentIndex, met);
    if (refersTo(ref, parentHash)) {
      return keyOfHash(parentHash);
    }
  }
}

std::size_t StateTable::size() const {
  std::size_t total = 0;
  for (std::size_t index = 0; index < shardCount; ++index) {
    total += shards_[index].count;
  }
  return total;
}

std::size_t StateTable::bytes() const {
  std::size_t total = shardCount * sizeof(Shard);
  for (std::size_t index = 0; index < shardCount; ++index) {
    Shard const& shard = shards_[index];
    total +=
        std::size_t{shard.slotCount.load(std::memory_order_relaxed)} / perBucket * sizeof(Bucket) +
        std::size_t{moreWaysOf(shard.moreWays.load(std::memory_order_relaxed)).room} *
            sizeof(LevelWay);
  }
  return total;
}

}  // namespace race_search
