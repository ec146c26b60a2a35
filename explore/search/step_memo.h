// What one worker's step does, learned from the steps the exploration's runs have observed.
// A step depends only on the worker's own progress and the string's content — the very
// assumption that lets explored states be pruned — so a step seen once is known for good:
// where it leaves the worker and the string, whether it slept or printed, and whether the
// worker's routine ended after it. The explorer takes known steps from here instead of
// running the workers, and runs them only to learn a step it does not know yet.
#ifndef RACE_EXPLORE_STEP_MEMO_H
#define RACE_EXPLORE_STEP_MEMO_H

#include <cstdint>
#include <vector>

struct StepFrom {
  int worker = 0;              // 1 or 2
  std::uint16_t progress = 0;  // the worker's progress, numbered by a ProgressTable
  std::uint32_t content = 0;   // the string's interned content
};

struct StepTo {
  std::uint16_t progress = 0;  // done once the routine has been seen to end after the step
  bool slept = false;
  bool printed = false;  // printed the content, which the step left as it was
  std::uint32_t content = 0;
};

class StepMemo {
 public:
  // Keeps what was learned first: a step that is seen again does the same.
  void learn(StepFrom const& from, StepTo const& to);
  // The worker's routine ended after the step, which leaves it with this progress.
  void ended(StepFrom const& from, std::uint16_t doneProgress);
  StepTo const* find(StepFrom const& from) const;

 private:
  struct Slot {
    std::uint64_t key;  // 0: free
    StepTo to;
  };
  static std::uint64_t keyOf(StepFrom const& from) {
    return std::uint64_t{1} << 63 | static_cast<std::uint64_t>(from.worker) << 48 |
           std::uint64_t{from.progress} << 32 | from.content;
  }
  std::size_t slotOf(std::uint64_t key) const;
  void grow();

  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << 14);
  std::size_t size_ = 0;
};

#endif
