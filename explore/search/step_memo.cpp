#include "step_memo.h"

StateKey StepMemo::keyOf(World const& from, int worker) {
  std::uint64_t const lock = from.lockHolder == 0 ? 0 : from.lockHolder == worker ? 1 : 2;
  StateKey key;
  key.low = std::uint64_t{from.worker[worker - 1]} | static_cast<std::uint64_t>(worker) << 32 |
            lock << 35 | std::uint64_t{from.started} << 37;
  key.high = std::uint64_t{from.content} | std::uint64_t{from.variables} << 32;
  return key;
}

std::size_t StepMemo::slotOf(StateKey const& key) const {
  std::size_t const mask = slots_.size() - 1;
  for (std::size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
    if (slots_[i].key.low == 0 || slots_[i].key == key) {
      return i;
    }
  }
}

LearnedStep* StepMemo::find(World const& from, int worker) {
  Slot& slot = slots_[slotOf(keyOf(from, worker))];
  return slot.key.low == 0 ? nullptr : &slot.step;
}

void StepMemo::learn(World const& from, int worker, LearnedStep const& step) {
  if (2 * (size_ + 1) > slots_.size()) {
    grow();
  }
  StateKey const key = keyOf(from, worker);
  Slot& slot = slots_[slotOf(key)];
  if (slot.key.low == 0) {
    slot = Slot{key, step};
    ++size_;
  }
}

void StepMemo::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (Slot const& slot : old) {
    if (slot.key.low != 0) {
      slots_[slotOf(slot.key)] = slot;
    }
  }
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
  if (step.lockHolder != otherHolder) {
    after.lockHolder = step.lockHolder;
  }
  after.lastWorker = static_cast<std::uint8_t>(worker);
  after.lastWasSleep = slept;
  return after;
}

LearnedStep learnedFrom(World const& from, int worker, World const& after,
                        std::uint32_t printed) {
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
