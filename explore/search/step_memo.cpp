/*
 * Remembers what a worker's step does, so that it can be carried over to other worlds that look
 * the same to that worker. learnedFrom() draws the step from the worlds before and after it,
 * learn() stores it, find() copies it out and applied() puts it onto another world. Each shard of
 * the table has its own mutex, held through a whole lookup or insertion.
 */
#include "step_memo.h"

// Other workers' points and the last worker are left out, so worlds differing just there share a
// step. Of the lock it tells only free, own or another's: for worker 2, holders 1 and 3 both give
// 2. The worker's number is at least 1, so `low` is never 0, which marks a free slot.
StateKey StepMemo::keyOf(World const& from, int worker) {
  std::uint64_t const lock = from.lockHolder == 0 ? 0 : from.lockHolder == worker ? 1 : 2;
  StateKey key;
  key.low = std::uint64_t{from.worker[worker - 1]} | static_cast<std::uint64_t>(worker) << 32 |
            lock << 35 | std::uint64_t{from.started} << 37;
  key.high = std::uint64_t{from.content} | std::uint64_t{from.variables} << 32;
  return key;
}

StepMemo::Shard& StepMemo::shardOf(std::array<Shard, std::size_t{1} << shardBits>& shards,
                                   StateKey const& key) {
  return shards[hashOf(key) >> (64 - shardBits)];
}

StepMemo::Slot& StepMemo::slotOf(Shard& shard, StateKey const& key) {
  std::size_t const mask = shard.slots.size() - 1;
  // Keys in one shard share the hash's top bits, so the first slot comes from lower ones. The
  // caller holds the shard's lock and tells a free slot from a match by `key.low`.
  for (std::size_t i = (hashOf(key) >> 8) & mask;; i = (i + 1) & mask) {
    if (shard.slots[i].key.low == 0 || shard.slots[i].key == key) {
      return shard.slots[i];
    }
  }
}

bool StepMemo::find(World const& from, int worker, LearnedStep& step) {
  StateKey const key = keyOf(from, worker);
  Shard& shard = shardOf(shards_, key);
  std::lock_guard<std::mutex> const lock(shard.mutex);
  Slot const& slot = slotOf(shard, key);
  if (slot.key.low == 0) {
    return false;
  }
  step = slot.step;
  return true;
}

// If the step is already known, the stored one goes to `known`, the new one is dropped and the
// result is false; otherwise `known` is left untouched.
bool StepMemo::learn(World const& from, int worker, LearnedStep const& step, LearnedStep& known) {
  StateKey const key = keyOf(from, worker);
  Shard& shard = shardOf(shards_, key);
  std::lock_guard<std::mutex> const lock(shard.mutex);
  // At most half full, so a probe always meets a free slot: of 16 slots, 8 fill and the ninth step
  // doubles them. This comes before slotOf(), whose reference growing would leave dangling.
  if (2 * (shard.size + 1) > shard.slots.size()) {
    grow(shard);
  }
  Slot& slot = slotOf(shard, key);
  if (slot.key.low != 0) {
    known = slot.step;
    return false;
  }
  slot = Slot{key, step};
  ++shard.size;
  return true;
}

void StepMemo::markVerified(World const& from, int worker) {
  StateKey const key = keyOf(from, worker);
  Shard& shard = shardOf(shards_, key);
  std::lock_guard<std::mutex> const lock(shard.mutex);
  Slot& slot = slotOf(shard, key);
  if (slot.key.low != 0) {
    slot.step.verified = true;
  }
}

std::size_t StepMemo::size() const {
  std::size_t total = 0;
  for (Shard const& shard : shards_) {
    total += shard.size;
  }
  return total;
}

void StepMemo::grow(Shard& shard) {
  std::vector<Slot> old(shard.slots.size() * 2);
  old.swap(shard.slots);
  for (Slot const& slot : old) {
    if (slot.key.low != 0) {
      slotOf(shard, slot.key) = slot;
    }
  }
}

World applied(LearnedStep const& step, World const& from, int worker, bool slept) {
  World after = from;
  after.worker[worker - 1] = step.point;
  // Workers the step itself started: from 1 started to 3, the points of workers 2 and 3 are filled
  // in.
  for (int n = from.started + 1; n <= step.started; ++n) {
    after.worker[n - 1] = step.startedPoints[n - 1];
  }
  after.started = step.started;
  after.content = step.content;
  after.variables = step.variables;
  // The key does not say which other worker held the lock, so the holder in `from` stays.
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
  // With worker 3 holding the lock, worker 2's step is stored with otherHolder; applied where
  // worker 1 holds it, it leaves worker 1 the holder.
  bool const heldByOther = from.lockHolder != 0 && from.lockHolder != worker;
  step.lockHolder = heldByOther ? otherHolder : after.lockHolder;
  return step;
}
