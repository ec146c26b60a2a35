// Fibers over a hand-written stack switch (fiber_switch_*.S). A new fiber's stack is laid out
// as if it had been suspended inside race_fiber_switch, so that the first switch to it
// "returns" into the trampoline, which calls Fiber::begin.
#include "fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sanitizer_fibers.h"

extern "C" {
void race_fiber_switch(void** saveStackPointer, void* loadStackPointer);
void race_fiber_trampoline();
}

namespace {

// What race_fiber_switch pops, in the order it pops it: the floating-point control word slot
// (MXCSR and the x87 control word), then six registers.
enum SavedWord { floatingPointControl, r15, r14, r13, r12, rbx, rbp, savedWords };

// The calling thread's MXCSR in the low half, its x87 control word above it, as the switch
// stores them, so that a new fiber computes as its creator does.
void* currentFloatingPointControl() {
  std::uint32_t mxcsr = 0;
  std::uint16_t x87 = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  return reinterpret_cast<void*>(std::uintptr_t{mxcsr} | std::uintptr_t{x87} << 32);
}

std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

void currentStack(void const*& bottom, std::size_t& size) {
  pthread_attr_t attributes;
  void* address = nullptr;
  size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_destroy(&attributes);
  }
  bottom = address;
}

std::size_t roundUp(std::size_t size, std::size_t page) { return (size + page - 1) / page * page; }

}  // namespace

Fiber::Fiber() : sanitizerFiber_(sanitizer_fibers::currentThreadFiber()) {
  void const* bottom = nullptr;
  currentStack(bottom, stackSize_);
  stackBottom_ = static_cast<char*>(const_cast<void*>(bottom));
}

Fiber::Fiber(std::size_t stackSize) {
  std::size_t const page = pageSize();
  stackSize_ = roundUp(stackSize, page);
  mappingSize_ = page + stackSize_;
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
  stackBottom_ = mapping_ + page;
  sanitizerFiber_ = sanitizer_fibers::createFiber();
  ownsSanitizerFiber_ = sanitizerFiber_ != nullptr;
}

Fiber::~Fiber() {
  if (ownsSanitizerFiber_) {
    sanitizer_fibers::destroyFiber(sanitizerFiber_);
  }
  if (mapping_ != nullptr) {
    munmap(mapping_, mappingSize_);
  }
}

void Fiber::reset(Entry entry, void* argument) {
  entry_ = entry;
  argument_ = argument;
  // The frames dropped here lie between the saved stack pointer and the top.
  char* const top = stackBottom_ + stackSize_;
  char* const used = stackPointer_ != nullptr ? static_cast<char*>(stackPointer_) : top;
  sanitizer_fibers::forgetStack(used, static_cast<std::size_t>(top - used));

  // The trampoline's call needs a 16-byte aligned stack; 8 bytes of its frame lie above it.
  auto const aligned = reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15};
  auto* frame = reinterpret_cast<void**>(aligned - 16) - (savedWords + 1);
  std::memset(frame, 0, (savedWords + 1) * sizeof(void*));
  frame[floatingPointControl] = currentFloatingPointControl();
  frame[r12] = this;
  frame[r13] = reinterpret_cast<void*>(&Fiber::begin);
  // Past the trampoline's leading nop (see fiber_switch_x86_64.S).
  frame[savedWords] = reinterpret_cast<char*>(&race_fiber_trampoline) + 1;
  stackPointer_ = frame;
}

RACE_NOT_THREAD_SANITIZED void Fiber::switchTo(Fiber& next) {
  sanitizer_fibers::startSwitch(&fakeStack_, next.stackBottom_, next.stackSize_);
  sanitizer_fibers::switchTo(next.sanitizerFiber_);
  race_fiber_switch(&stackPointer_, next.stackPointer_);
  sanitizer_fibers::finishSwitch(fakeStack_, nullptr, nullptr);
}

RACE_NOT_THREAD_SANITIZED void Fiber::begin(Fiber* self) {
  sanitizer_fibers::finishSwitch(nullptr, nullptr, nullptr);
  self->entry_(self->argument_);
  std::abort();  // an entry must switch away for good instead of returning
}
