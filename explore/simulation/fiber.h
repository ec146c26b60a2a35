// Fibers: execution contexts with stacks of their own that one OS thread switches between
// explicitly. race-explore runs each simulated worker on one, so that the scheduler alone
// decides who goes next. Switches tell AddressSanitizer and ThreadSanitizer about the change
// of stack, which they cannot see for themselves.
#ifndef RACE_EXPLORE_FIBER_H
#define RACE_EXPLORE_FIBER_H

#include <cstddef>

class Fiber {
 public:
  using Entry = void (*)(void* argument);

  // The fiber of the calling thread itself, on the thread's own stack.
  Fiber();
  // A fiber with a stack of its own, not yet started, with an inaccessible guard page below it
  // so that an overflow faults at once instead of overwriting what lies there.
  explicit Fiber(std::size_t stackSize);
  ~Fiber();
  Fiber(Fiber const&) = delete;
  Fiber& operator=(Fiber const&) = delete;

  // Sets the fiber to run entry(argument) when it is next switched to, dropping whatever it
  // was doing (under ThreadSanitizer it must have finished: see sanitizer_fibers.h). The
  // entry must never return: it ends by switching away for good.
  void reset(Entry entry, void* argument);

  // Suspends this fiber, which must be the one running, and resumes `next`.
  void switchTo(Fiber& next);

  // The lowest address of the fiber's stack; its guard page lies right below.
  void const* stackBottom() const { return stackBottom_; }

 private:
  static void begin(Fiber* self);

  void* stackPointer_ = nullptr;
  char* mapping_ = nullptr;  // the guard page, then the stack; null for a thread's own fiber
  std::size_t mappingSize_ = 0;
  char* stackBottom_ = nullptr;
  std::size_t stackSize_ = 0;
  Entry entry_ = nullptr;
  void* argument_ = nullptr;
  void* fakeStack_ = nullptr;       // AddressSanitizer's, while suspended
  void* sanitizerFiber_ = nullptr;  // ThreadSanitizer's
  bool ownsSanitizerFiber_ = false;
};

#endif
