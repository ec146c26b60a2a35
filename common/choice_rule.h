// Who goes on where both workers could make the next step, when no schedule says otherwise,
// and which choices are preemptions: the one rule that the simulation and the gate that replays
// a schedule on real threads both follow.
#ifndef RACE_DEMO_CHOICE_RULE_H
#define RACE_DEMO_CHOICE_RULE_H

namespace choice_rule {

// `lastWorker`: who made the last step, 0 before the first. Giving way is free before the
// first step and right after a sleep.
inline bool switchIsFree(int lastWorker, bool lastWasSleep) {
  return lastWorker == 0 || lastWasSleep;
}

// The worker that made the last step goes on, unless it just slept (then the other does);
// worker 1 goes first.
inline int defaultChoice(int lastWorker, bool switchIsFree) {
  if (lastWorker == 0) {
    return 1;
  }
  return switchIsFree ? 3 - lastWorker : lastWorker;
}

// A switch away from a worker that could have gone on.
inline bool isPreemption(int lastWorker, bool switchIsFree, int chosen) {
  return !switchIsFree && chosen != lastWorker;
}

}  // namespace choice_rule

#endif
