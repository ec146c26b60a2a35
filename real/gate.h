// What race-demo-gated's platform (platform_gate.cpp) needs before the workers start, and
// what it writes. After each step it writes one line on standard error:
//   step WORKER CHOICE PREEMPTION ENABLED CALL SLEEP PRINTED HOLDER STARTED ENDS CONTENT
// WORKER 1 to 4; CHOICE 1 where more than one worker could have made the step; PREEMPTION 1
// where the step began with one; ENABLED the workers that could have made it, as bits (1 for
// worker 1); CALL the platform call it began in ("lock", "sleep" or
// "wait"); SLEEP the milliseconds a sleep asked for; PRINTED how many characters the step
// wrote to standard output; HOLDER the lock's holder after it (0: free); STARTED how many
// workers have started by then; ENDS 1 where the worker's routine returned within it; CONTENT
// the string after the step, with "\n" for a line break and "\\" for a backslash.
// Where no worker can go on and not every worker has ended, it writes for each worker that
// waits for ever
//   stuck WORKER CALL HOLDER WAITSFOR
// (WAITSFOR: the workers a wait waits for, as bits, 1 for worker 1), flushes what the workers
// printed and ends with status 3.
#ifndef RACE_DEMO_GATE_H
#define RACE_DEMO_GATE_H

#include <cstdint>
#include <vector>

namespace real_programs {

// For each point at which more than one worker can go on, the worker that goes, in order.
void followSchedule(std::vector<std::uint8_t> const& schedule);

const int deadlockStatus = 3;

}  // namespace real_programs

#endif
