/*
 * Keeps learned worker steps in a sharded hash table, and turns a pair of Worlds into a step and a
 * step back into a World. A World and a worker are packed into a key, whose hash picks the shard
 * by its top bits and the first slot by the bits from 8 up. Lookups follow the shard's published
 * pointer without a lock, while learning and marking write under the shard's mutex. A step holds
 * nothing that the key leaves open, so it can be put to any World with the same key.
 */
#include "explore/search/tables/step_memo.h"

#include <memory>

#include "explore/simulation/byte_hash.h"

using race_simulation::mixWord;
using race_simulation::World;

namespace race_search {

StepMemo::Key StepMemo::keyOf(World const& from, int worker) {
  std::uint64_t const lock = from.lockHolder == 0 ? 0 : from.lockHolder == worker ? 1 : 2;
  // The point fills bits 0 to 31, the worker 32 to 34, the lock 35 and 36, and the started count
  // the rest, so a worker number above 7 would spill into the lock bits. For worker 2 with the
  // lock held by worker 1, lock is 2.
  return Key{std::uint64_t{from.worker[worker - 1]} | static_cast<std::uint64_t>(worker) << 32 |
                 lock << 35 | std::uint64_t{from.started} << 37,
             std::uint64_t{from.content} | std::uint64_t{from.variables} << 32};
}

std::uint64_t StepMemo::hashOf(Key const& key) {
  return mixWord(mixWord(key.low) ^ (key.high + 0x9E3779B97F4A7C15ull));
}

// The slot that holds `key` (`found`), or the free one where it would go.
StepMemo::Slot* StepMemo::slotOf(Slots const& slots, Key const& key, std::uint64_t hash,
                                 bool& found) {
  // The probe ends because grown() leaves at least half of the slots free.
  for (std::size_t i = (hash >> 8) & slots.mask;; i = (i + 1) & slots.mask) {
    Slot& slot = slots.slot[i];
    // Pairs with the release in learn(): whoever sees a low that is not 0 also sees the high and
    // the step written before it.
    std::uint64_t const low = slot.low.load(std::memory_order_acquire);
    found = low != 0;
    if (low == 0 || (low == key.low && slot.high == key.high)) {
      return &slot;
    }
  }
}

void StepMemo::prefetch(World const& from, int worker) const {
  Key const key = keyOf(from, worker);
  std::uint64_t const hash = hashOf(key);
  Slots const* const slots = slots_[hash >> (64 - shardBits)].load(std::memory_order_acquire);
  if (slots != nullptr) {
    __builtin_prefetch(&slots->slot[(hash >> 8) & slots->mask]);
  }
}

bool StepMemo::find(World const& from, int worker, LearnedStep& step) const {
  Key const key = keyOf(from, worker);
  std::uint64_t const hash = hashOf(key);
  Slots const* const slots = slots_[hash >> (64 - shardBits)].load(std::memory_order_acquire);
  if (slots == nullptr) {
    return false;
  }
  bool found = false;
  Slot const& slot = *slotOf(*slots, key, hash, found);
  if (!found) {
    return false;
  }
  step = slot.step;
  // The flag inside slot.step stays as it was when learned, since lookups copy it without a lock;
  // markVerified() changes only the atomic beside it.
  step.verified = slot.verified.load(std::memory_order_acquire);
  return true;
}

bool StepMemo::learn(World const& from, int worker, LearnedStep const& step, LearnedStep& known) {
  Key const key = keyOf(from, worker);
  std::uint64_t const hash = hashOf(key);
  std::size_t const index = hash >> (64 - shardBits);
  Shard& shard = shards_[index];
  std::lock_guard<std::mutex> const lock(shard.mutex);
  bool found = false;
  // Room is made before the key is looked up, so a free slot that comes back can be filled at
  // once.
  Slot& slot = *slotOf(grown(index), key, hash, found);
  if (found) {
    known = slot.step;
    return false;
  }
  slot.high = key.high;
  slot.step = step;
  slot.verified.store(step.verified, std::memory_order_relaxed);
  slot.low.store(key.low, std::memory_order_release);
  ++shard.size;
  return true;
}

void StepMemo::markVerified(World const& from, int worker) {
  Key const key = keyOf(from, worker);
  std::uint64_t const hash = hashOf(key);
  std::size_t const index = hash >> (64 - shardBits);
  // Without the lock, a mark set while grown() copies the slots could be left behind in the old
  // array.
  std::lock_guard<std::mutex> const lock(shards_[index].mutex);
  Slots const* const slots = slots_[index].load(std::memory_order_relaxed);
  if (slots != nullptr) {
    bool found = false;
    Slot& slot = *slotOf(*slots, key, hash, found);
    if (found) {
      slot.verified.store(true, std::memory_order_release);
    }
  }
}

std::size_t StepMemo::size() const {
  std::size_t total = 0;
  for (Shard const& shard : shards_) {
    total += shard.size;
  }
  return total;
}

// The shard's slots, with room for one more: kept at most half full, copied into twice as
// many when they would be fuller.
StepMemo::Slots& StepMemo::grown(std::size_t index) {
  Shard& shard = shards_[index];
  Slots* const slots = slots_[index].load(std::memory_order_relaxed);
  // Of 64 slots, 32 may be taken; asking for room for a 33rd gives 66 > 64, and the array moves to
  // 128.
  if (slots != nullptr && 2 * (shard.size + 1) <= slots->mask + 1) {
    return *slots;
  }
  std::size_t const count = slots == nullptr ? 64 : 2 * (slots->mask + 1);
  auto more = std::make_unique<Slots>(count, roomFor(count));
  if (slots != nullptr) {
    for (std::size_t i = 0; i <= slots->mask; ++i) {
      Slot const& old = slots->slot[i];
      std::uint64_t const low = old.low.load(std::memory_order_relaxed);
      if (low != 0) {
        Key const key{low, old.high};
        bool found = false;
        Slot& slot = *slotOf(*more, key, hashOf(key), found);
        slot.high = old.high;
        slot.step = old.step;
        slot.verified.store(old.verified.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
        // Relaxed is enough here, as no reader can reach the new slots until the release store of
        // their pointer below.
        slot.low.store(low, std::memory_order_relaxed);
      }
    }
  }
  shard.made.push_back(std::move(more));
  slots_[index].store(shard.made.back().get(), std::memory_order_release);
  return *shard.made.back();
}

// A chunk holds whole units of chunkBytes, as many as the slots take, and one at least.
StepMemo::Slot* StepMemo::roomFor(std::size_t count) {
  std::size_t const bytes = count * sizeof(Slot);
  std::lock_guard<std::mutex> const lock(chunksMutex_);
  if (chunks_.empty() || chunkUsed_ + bytes > chunks_.back()->bytes()) {
    // Rounds up to whole units: 3 MB of slots take a chunk of 4 MB.
    std::size_t const chunk = (bytes + chunkBytes - 1) / chunkBytes * chunkBytes;
    chunks_.push_back(std::make_unique<ReservedRegion>(chunk, chunk));
    chunkUsed_ = 0;
  }
  auto* const slots = reinterpret_cast<Slot*>(chunks_.back()->start() + chunkUsed_);
  chunkUsed_ += bytes;
  // Sets each low to 0, which marks the slot free.
  std::uninitialized_default_construct_n(slots, count);
  return slots;
}

World applied(LearnedStep const& step, World const& from, int worker, bool slept) {
  World after = from;
  after.worker[worker - 1] = step.point;
  for (int n = from.started + 1; n <= step.started; ++n) {
    after.worker[n - 1] = step.startedPoints[n - 1];
  }
  after.started = step.started;
  after.content = step.content;
  after.variables = step.variables;
  // The key tells only that another worker holds the lock, not which, so the holder is kept from
  // `from`.
  if (step.lockHolder != otherHolder) {
    after.lockHolder = step.lockHolder;
  }
  after.lastWorker = static_cast<std::uint8_t>(worker);
  after.lastWasSleep = slept;
  return after;
}

LearnedStep learnedFrom(World const& from, int worker, World const& after, std::uint32_t printed) {
  LearnedStep step;
  step.point = after.worker[worker - 1];
  step.content = after.content;
  step.variables = after.variables;
  step.printed = printed;
  step.started = after.started;
  for (int n = from.started + 1; n <= after.started; ++n) {
    step.startedPoints[n - 1] = after.worker[n - 1];
  }
  bool const heldByOther = from.lockHolder != 0 && from.lockHolder != worker;
  step.lockHolder = heldByOther ? otherHolder : after.lockHolder;
  return step;
}

}  // namespace race_search
