// The platform calls that end a worker's step (taking the lock, sleeping, waiting for
// threads, starting one, and a print made without the lock) are made by worker code on a worker's
// fiber and suspend it right at the call (platform_calls_x86_64.S): the fiber then holds the
// worker's own frames and, below them, its callee-saved registers, and nothing of the scheduler's.
// The call is left for the scheduler in the thread's PendingCall.
#ifndef RACE_EXPLORE_PLATFORM_CALL_H
#define RACE_EXPLORE_PLATFORM_CALL_H

#include <cstdint>

namespace race_simulation {

enum class CallKind : std::uint32_t {
  lock = 1,    // lockSharedString()
  sleep = 2,   // sleepMilliseconds(first)
  wait = 3,    // waitForThreads(first: handles, second: count)
  start = 4,   // startThread(first: routine, second: argument, third: failure)
  end = 5,     // the routine returned
  failed = 6,  // the worker did what cannot be followed; the simulation holds the reason
  print = 7,   // about to print without holding the lock (race_print_point)
  unlock = 8,  // about to let go of the lock, where that is a choice (tests only)
  begin = 9,   // started, not yet run: its code touches shared memory before its first call
  // The worker's run ended the process: a signal, an exit or abort call, an exception that
  // leaves it; the simulation holds what happened and where.
  crashed = 10,
  // The worker ran on past its budget without reaching a platform call: the run never ends.
  runaway = 11
};

// The worker's run ended there for good, and with it the whole run: no worker goes on.
inline bool endsTheRun(CallKind kind) {
  return kind == CallKind::crashed || kind == CallKind::runaway;
}

// The layout platform_calls_x86_64.S writes; keep them in step.
struct PendingCall {
  CallKind kind;
  std::uint32_t padding;
  std::uint64_t arguments[3];
  void* workerStack;     // where the suspended worker's saved registers begin
  void* schedulerStack;  // where the scheduler waits for it
};
static_assert(sizeof(PendingCall) == 48, "platform_calls_x86_64.S relies on this layout");

extern "C" {
extern thread_local PendingCall race_pending_call;

// Switches from the scheduler to a suspended worker, handing it `result` as the value of the
// call it is suspended in, and returns once it has made its next platform call.
void* race_fiber_switch(void** saveStackPointer, void* loadStackPointer, void* result);

// Where a new worker fiber begins: it calls race_run_worker(routine, argument) with the two
// values a new stack frame holds for it, then ends with CallKind::end.
void race_worker_trampoline();

// Suspends the running worker just before it prints, where its print is a choice.
void race_print_point();

// Suspends the running worker for good with `kind` (CallKind::failed).
[[noreturn]] void race_suspend_for_good(std::uint32_t kind);

// Called on the worker's own stack just before it is suspended and just after it is resumed,
// for the sanitizers that must hear of each switch of stacks.
void race_worker_suspending();
void race_worker_resumed();

// Runs a worker's routine at the bottom of its fiber, catching what it throws.
void race_run_worker(void* routine, void* argument);
}

}  // namespace race_simulation

#endif
