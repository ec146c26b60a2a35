// Who goes on where several workers could make the next step, when no schedule says
// otherwise, and which choices are preemptions: the one rule that the simulation and the gate
// that replays a schedule on real threads both follow. `enabled` has bit w-1 set for each
// worker w that can go on; `lastWorker` made the last step (0 before the first).
#ifndef RACE_DEMO_CHOICE_RULE_H
#define RACE_DEMO_CHOICE_RULE_H

namespace choice_rule {

// The most workers a run may have started at once: the simulation and the gate follow no
// more.
const int mostWorkers = 4;

inline unsigned bit(int worker) { return 1u << (worker - 1); }

// Giving way is free before the first step, right after a sleep, and when the worker that
// made the last step cannot go on.
inline bool switchIsFree(int lastWorker, bool lastWasSleep, unsigned enabled) {
  return lastWorker == 0 || lastWasSleep || (enabled & bit(lastWorker)) == 0;
}

// The worker that made the last step goes on, unless giving way is free: then the next
// worker after it that can go on, in the order 1, 2, 3, 4, 1, ... (worker 1 first of all).
inline int defaultChoice(int lastWorker, bool lastWasSleep, unsigned enabled) {
  if (!switchIsFree(lastWorker, lastWasSleep, enabled)) {
    return lastWorker;
  }
  for (int i = 1; i <= mostWorkers; ++i) {
    int const worker = (lastWorker + i - 1) % mostWorkers + 1;
    if ((enabled & bit(worker)) != 0) {
      return worker;
    }
  }
  return 0;
}

// A switch away from a worker that could have gone on.
inline bool isPreemption(int lastWorker, bool lastWasSleep, unsigned enabled, int chosen) {
  return !switchIsFree(lastWorker, lastWasSleep, enabled) && chosen != lastWorker;
}

// A point of choice: more than one worker can go on.
inline bool isChoice(unsigned enabled) { return (enabled & (enabled - 1)) != 0; }

}  // namespace choice_rule

#endif
