// Faults on a worker's fiber as outcomes, not as race-explore's death: a handler on an
// alternate stack notes the signal and where the code stood, and resumes the fiber in
// race_worker_crashed, which suspends it for good. A fault anywhere else goes to the handler
// that was there before (a sanitizer's), or to the default action. A watchdog thread sends
// runawaySignal to a thread whose fiber has run one step for more than a second of CPU
// time, and the same handler ends that step where it stands in the worker's code.
#ifndef RACE_EXPLORE_CRASH_SIGNALS_H
#define RACE_EXPLORE_CRASH_SIGNALS_H

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace race_simulation {

class Fiber;

struct CrashSignal {
  int signal = 0;
  std::uintptr_t address = 0;  // the faulting address, for SIGSEGV and SIGBUS
  bool overflow = false;       // the address lies in the guard page below the fiber's stack
  // The faulting instruction's address + 1, then the return addresses on the frame-pointer
  // chain, innermost first: as return addresses, so that the line of each is that of address-1.
  std::uint64_t frames[32] = {};
  std::size_t frameCount = 0;
};

namespace crash_signals {

// Sent by the watchdog to a step that runs on past its budget.
int const runawaySignal = SIGXCPU;

// Installs the handlers and the watchdog, once in the process, and this thread's alternate
// signal stack.
void catchOnThisThread();
// The fiber this thread runs, for the handler, and where the worker's code lies, where a
// runaway step is ended; null while the scheduler runs.
void setRunning(Fiber* fiber, std::uintptr_t codeBegin = 0, std::uintptr_t codeEnd = 0);
// What the last fault on one of this thread's fibers was.
CrashSignal const& last();

// The watchdog asked to end the running step while race-explore's own code ran on its fiber
// (an access hook, say): the hooks end it as they begin, where they hold nothing.
inline thread_local bool runawayAsked = false;
void endRunawayStepIfAsked();

}  // namespace crash_signals

extern "C" {
// Where a fiber whose code faulted is resumed: it tells the running simulation and never
// returns (simulated_platform.cpp).
[[noreturn]] void race_worker_crashed();
// Ends the running step as a runaway one, from race-explore's code on the worker's fiber.
[[noreturn]] void race_worker_ran_away();
}

}  // namespace race_simulation

#endif
