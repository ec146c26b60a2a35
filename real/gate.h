// What race-demo-gated's platform (platform_gate.cpp) needs before the workers start, and
// what it writes. After each step it writes one line on standard error:
//   step WORKER CHOICE PREEMPTION KIND PRINTED CONTENT
// WORKER 1 or 2; CHOICE 1 where both workers could have made the step; PREEMPTION 1 where the
// step began with one; KIND "sleep" or "operation"; PRINTED how many characters the step
// wrote to standard output; CONTENT the string after the step, with "\n" for a line break and
// "\\" for a backslash.
#ifndef RACE_DEMO_GATE_H
#define RACE_DEMO_GATE_H

#include <cstdint>
#include <vector>

// For each point at which both workers can go on, the worker that goes, in order.
void followSchedule(std::vector<std::uint8_t> const& schedule);

#endif
