// Fibers: a worker's routine, or race-demo's driver, run on a stack of its own within one OS
// thread. The scheduler resumes a fiber; the fiber suspends itself at each platform call that
// ends a step (platform_call.h), so that between steps its stack holds exactly the worker's
// frames and saved registers: what the simulation saves, compares and puts back. Each stack
// has an inaccessible guard page below it, so that an overflow faults at once. Switches tell
// AddressSanitizer and ThreadSanitizer of the change of stack, which they cannot see.
#ifndef RACE_EXPLORE_FIBER_H
#define RACE_EXPLORE_FIBER_H

#include <cstddef>
#include <cstdint>

#include "explore/simulation/platform_call.h"

namespace race_simulation {

// What a platform call leaves on the stack, from the saved stack pointer up: the
// floating-point control slot (MXCSR and the x87 control word), six registers, the return
// address into the switch and, above it, the one into the code that made the call.
namespace saved_word {
enum SavedWord : std::size_t {
  floatingPointControl,
  r15,
  r14,
  r13,
  r12,
  rbx,
  rbp,
  resumeAddress,
  callerReturnAddress
};
}  // namespace saved_word

class Fiber {
 public:
  explicit Fiber(std::size_t stackSize);
  ~Fiber();
  Fiber(Fiber const&) = delete;
  Fiber& operator=(Fiber const&) = delete;

  // Lays out a fresh stack that runs race_run_worker(routine, argument) once resumed. A new
  // fiber computes with the floating-point control state of the thread that begins it.
  void begin(void* routine, void* argument);

  // Runs the fiber until its next platform call, which it returns, handing `result` to the
  // call it was suspended in. Only the thread that made the fiber may resume it.
  PendingCall resume(void* result);

  // The saved part of the stack, from the saved stack pointer to the top, as words.
  std::uint64_t const* saved() const { return static_cast<std::uint64_t const*>(stackPointer_); }
  std::size_t savedWords() const;
  // Makes the saved part `words` long, for the caller to fill: the fiber is then resumed as
  // what is written there. What lay between the old and the new saved part is zeroed.
  std::uint64_t* replaceSaved(std::size_t words);
  // Zeroes what the last run left below the saved part, so that whatever frames a later run
  // lays there start from zeros, not from what an earlier run happened to leave.
  void forgetBelowSaved();

  std::uintptr_t stackBottom() const { return reinterpret_cast<std::uintptr_t>(bottom_); }
  std::uintptr_t stackTop() const { return reinterpret_cast<std::uintptr_t>(top_); }

 private:
  char* mapping_ = nullptr;  // the guard page, then the stack
  std::size_t mappingSize_ = 0;
  char* bottom_ = nullptr;
  char* top_ = nullptr;  // 16-byte aligned: the saved part of a fresh stack ends here
  void* stackPointer_ = nullptr;
  void* fakeStack_ = nullptr;       // AddressSanitizer's, while suspended
  void* sanitizerFiber_ = nullptr;  // ThreadSanitizer's

  friend void race_worker_suspending();
  friend void race_worker_resumed();
};

}  // namespace race_simulation

#endif
