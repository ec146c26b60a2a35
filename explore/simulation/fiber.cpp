// Fibers over the hand-written switch (fiber_switch_x86_64.S) and platform calls
// (platform_calls_x86_64.S). A fresh stack is laid out as if the fiber had been suspended in
// a platform call, so that the first resumption "returns" into race_worker_trampoline.
#include "explore/simulation/fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "explore/simulation/sanitizer_fibers.h"

namespace race_simulation {

namespace {

using namespace saved_word;

// A fresh stack keeps two zero words above its frame, so that the trampoline starts aligned.
const std::size_t wordsAboveFrame = 2;

std::uint64_t currentFloatingPointControl() {
  std::uint32_t mxcsr = 0;
  std::uint16_t x87 = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  return std::uint64_t{mxcsr} | std::uint64_t{x87} << 32;
}

std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The scheduler's side of the switches: the thread's own stack, and the fiber running on it.
struct Scheduler {
  void const* stackBottom = nullptr;
  std::size_t stackSize = 0;
  void* sanitizerFiber = sanitizer_fibers::currentThreadFiber();
  void* fakeStack = nullptr;
  Fiber* running = nullptr;

  Scheduler() {
    pthread_attr_t attributes;
    void* address = nullptr;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstack(&attributes, &address, &stackSize);
      pthread_attr_destroy(&attributes);
    }
    stackBottom = address;
  }
};

Scheduler& scheduler() {
  thread_local Scheduler here;
  return here;
}

}  // namespace

Fiber::Fiber(std::size_t stackSize) {
  std::size_t const page = pageSize();
  std::size_t const size = (stackSize + page - 1) / page * page;
  mappingSize_ = page + size;
  void* const mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) {
    throw std::bad_alloc();
  }
  mapping_ = static_cast<char*>(mapping);
  if (mprotect(mapping_, page, PROT_NONE) != 0) {
    munmap(mapping_, mappingSize_);
    throw std::bad_alloc();
  }
  bottom_ = mapping_ + page;
  top_ = bottom_ + size;
  stackPointer_ = top_;
  sanitizerFiber_ = sanitizer_fibers::createFiber();
}

Fiber::~Fiber() {
  sanitizer_fibers::destroyFiber(sanitizerFiber_);
  munmap(mapping_, mappingSize_);
}

std::size_t Fiber::savedWords() const {
  return static_cast<std::size_t>(top_ - static_cast<char*>(stackPointer_)) / 8;
}

RACE_NOT_SANITIZED std::uint64_t* Fiber::replaceSaved(std::size_t words) {
  char* const wanted = top_ - words * 8;
  char* const current = static_cast<char*>(stackPointer_);
  if (current < wanted) {
    std::memset(current, 0, static_cast<std::size_t>(wanted - current));
  }
  stackPointer_ = wanted;
  return reinterpret_cast<std::uint64_t*>(wanted);
}

RACE_NOT_SANITIZED void Fiber::forgetBelowSaved() {
  // A run's frames below the saved part end where a long stretch of zeros begins; the stack
  // below that was never written or was zeroed before.
  const std::size_t quietStretch = 4096;
  auto* word = static_cast<std::uint64_t*>(stackPointer_);
  auto* const bottom = reinterpret_cast<std::uint64_t*>(bottom_);
  std::size_t quiet = 0;
  while (word > bottom && quiet < quietStretch) {
    --word;
    if (*word != 0) {
      *word = 0;
      quiet = 0;
    } else {
      quiet += 8;
    }
  }
}

void Fiber::begin(void* routine, void* argument) {
  std::uint64_t* const frame = replaceSaved(callerReturnAddress + wordsAboveFrame);
  std::memset(frame, 0, (callerReturnAddress + wordsAboveFrame) * 8);
  frame[floatingPointControl] = currentFloatingPointControl();
  frame[r12] = reinterpret_cast<std::uint64_t>(routine);
  frame[r13] = reinterpret_cast<std::uint64_t>(argument);
  // Past the trampoline's leading nop (see platform_calls_x86_64.S).
  frame[resumeAddress] = reinterpret_cast<std::uint64_t>(&race_worker_trampoline) + 1;
  sanitizer_fibers::forgetStack(bottom_, static_cast<std::size_t>(top_ - bottom_));
}

RACE_NOT_THREAD_SANITIZED PendingCall Fiber::resume(void* result) {
  Scheduler& here = scheduler();
  Fiber* const outer = here.running;
  here.running = this;
  sanitizer_fibers::startSwitch(&here.fakeStack, bottom_, static_cast<std::size_t>(top_ - bottom_));
  sanitizer_fibers::switchTo(sanitizerFiber_);
  race_fiber_switch(&race_pending_call.schedulerStack, stackPointer_, result);
  sanitizer_fibers::finishSwitch(here.fakeStack, nullptr, nullptr);
  here.running = outer;
  stackPointer_ = race_pending_call.workerStack;
  return race_pending_call;
}

extern "C" {

thread_local PendingCall race_pending_call;

RACE_NOT_THREAD_SANITIZED void race_worker_suspending() {
  Scheduler& here = scheduler();
  sanitizer_fibers::startSwitch(&here.running->fakeStack_, here.stackBottom, here.stackSize);
  sanitizer_fibers::switchTo(here.sanitizerFiber);
}

RACE_NOT_THREAD_SANITIZED void race_worker_resumed() {
  sanitizer_fibers::finishSwitch(scheduler().running->fakeStack_, nullptr, nullptr);
}
}

}  // namespace race_simulation
