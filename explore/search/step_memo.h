// What one worker's step does, learned from the steps the simulation has made. A step
// depends only on the worker's own saved point, the string's content, the file's variables,
// whether the lock is free, the worker's own or another's, and how many workers have
// started: the simulation refuses code that reaches anything else. So a step made once is
// known for every state that agrees in those. Each learned step is made once more, the first
// time it is met again, and must come out the same; a step that does not is an internal
// error, never a catalogue.
#ifndef RACE_EXPLORE_STEP_MEMO_H
#define RACE_EXPLORE_STEP_MEMO_H

#include <cstdint>
#include <vector>

#include "state_key.h"
#include "world.h"

struct LearnedStep {
  std::uint32_t point = 0;  // where the worker stands after it
  std::uint32_t content = 0;
  std::uint32_t variables = 0;
  std::uint32_t printed = 0;  // the printed text's number + 1, 0 for none
  std::uint32_t startedPoints[maxWorkers] = {};  // the first points of the workers it started
  std::uint8_t lockHolder = 0;  // after it: 0 or the worker; `otherHolder` for unchanged
  std::uint8_t started = 0;
  bool verified = false;  // made a second time and found the same
};

const std::uint8_t otherHolder = 0xFF;

class StepMemo {
 public:
  // The step of `worker` from `from`, if it was learned.
  LearnedStep* find(World const& from, int worker);
  void learn(World const& from, int worker, LearnedStep const& step);
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    StateKey key;  // low 0: free (a key always has its worker's bits set)
    LearnedStep step;
  };
  static StateKey keyOf(World const& from, int worker);
  std::size_t slotOf(StateKey const& key) const;
  void grow();

  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << 12);
  std::size_t size_ = 0;
};

// The learned step put to a World it starts from, and what the simulation made of it.
World applied(LearnedStep const& step, World const& from, int worker, bool slept);
LearnedStep learnedFrom(World const& from, int worker, World const& after, std::uint32_t printed);

#endif
