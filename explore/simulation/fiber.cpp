// Fibers over a hand-written stack switch (fiber_switch_*.S). A new fiber's stack is laid out
// as if it had been suspended inside race_fiber_switch, so that the first switch to it
// "returns" into the trampoline, which calls Fiber::begin.
#include "fiber.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sanitizer_fibers.h"

extern "C" {
void race_fiber_switch(void** saveStackPointer, void* loadStackPointer);
void race_fiber_trampoline();
}

namespace {

// The six registers race_fiber_switch pops, in the order it pops them.
enum SavedRegister { r15, r14, r13, r12, rbx, rbp, savedRegisters };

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

}  // namespace

Fiber::Fiber() : sanitizerFiber_(sanitizer_fibers::currentThreadFiber()) {
  currentStack(stackBottom_, stackSize_);
}

Fiber::Fiber(std::size_t stackSize)
    : stack_(new char[stackSize]),
      stackBottom_(stack_.get()),
      stackSize_(stackSize),
      sanitizerFiber_(sanitizer_fibers::createFiber()),
      ownsSanitizerFiber_(sanitizerFiber_ != nullptr) {}

Fiber::~Fiber() {
  if (ownsSanitizerFiber_) {
    sanitizer_fibers::destroyFiber(sanitizerFiber_);
  }
}

void Fiber::reset(Entry entry, void* argument) {
  entry_ = entry;
  argument_ = argument;
  // The frames dropped here lie between the saved stack pointer and the top.
  char* const top = stack_.get() + stackSize_;
  char* const used = stackPointer_ != nullptr ? static_cast<char*>(stackPointer_) : top;
  sanitizer_fibers::forgetStack(used, static_cast<std::size_t>(top - used));

  // The trampoline's call needs a 16-byte aligned stack; 8 bytes of its frame lie above it.
  auto const aligned = reinterpret_cast<std::uintptr_t>(top) & ~std::uintptr_t{15};
  auto* frame = reinterpret_cast<void**>(aligned - 16) - (savedRegisters + 1);
  std::memset(frame, 0, (savedRegisters + 1) * sizeof(void*));
  frame[r12] = this;
  frame[r13] = reinterpret_cast<void*>(&Fiber::begin);
  frame[savedRegisters] = reinterpret_cast<void*>(&race_fiber_trampoline);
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
