// Fibers: a stack overflow faults in the guard page at once, and each fiber keeps its own
// floating-point control state across switches, as the ABI has callee-saved registers kept.
#include "fiber.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdlib>

namespace {

Fiber* mainFiber = nullptr;

// Every switch back to the main fiber, for good at the end: an entry never returns.
[[noreturn]] void backToMainForGood(Fiber& self) {
  for (;;) {
    self.switchTo(*mainFiber);
  }
}

int sseRounding() { return static_cast<int>(_mm_getcsr() & 0x6000); }

struct RoundingSeen {
  Fiber* self;
  int atStart;
  int afterResume;
  int sseAfterResume;
};

void changeRoundingAndSwitch(void* argument) {
  auto* seen = static_cast<RoundingSeen*>(argument);
  seen->atStart = fegetround();
  fesetround(FE_TOWARDZERO);
  seen->self->switchTo(*mainFiber);
  seen->afterResume = fegetround();
  seen->sseAfterResume = sseRounding();
  backToMainForGood(*seen->self);
}

TEST(FiberSwitch, KeepsEachFibersFloatingPointControl) {
  int const original = fegetround();
  Fiber self;
  mainFiber = &self;
  fesetround(FE_UPWARD);
  int const sseUpward = sseRounding();
  Fiber other(64 * 1024);
  RoundingSeen seen{&other, -1, -1, -1};
  other.reset(&changeRoundingAndSwitch, &seen);
  self.switchTo(other);
  EXPECT_EQ(FE_UPWARD, fegetround()) << "the x87 control word came back changed";
  EXPECT_EQ(sseUpward, sseRounding()) << "MXCSR came back changed";
  fesetround(FE_DOWNWARD);
  self.switchTo(other);
  fesetround(original);
  EXPECT_EQ(FE_UPWARD, seen.atStart) << "a new fiber computes as its creator did";
  EXPECT_EQ(FE_TOWARDZERO, seen.afterResume) << "the fiber's own x87 control word was lost";
  fesetround(FE_TOWARDZERO);
  EXPECT_EQ(sseRounding(), seen.sseAfterResume) << "the fiber's own MXCSR was lost";
  fesetround(original);
}

Fiber* overflowing = nullptr;

// Deep enough to pass any stack; each frame touches its own bytes.
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth > 1 << 30 ? 0 : recurse(depth + 1) + frame[0];
}

void overflow(void*) { std::exit(recurse(0)); }

void reportWhereItFaulted(int, siginfo_t* info, void*) {
  auto const address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  auto const bottom = reinterpret_cast<std::uintptr_t>(overflowing->stackBottom());
  auto const page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  _exit(address < bottom && address >= bottom - page ? 42 : 43);
}

void overflowAFiber() {
  static char alternateStack[64 * 1024];
  stack_t const stack{alternateStack, 0, sizeof alternateStack};
  sigaltstack(&stack, nullptr);
  struct sigaction handler {};
  handler.sa_sigaction = &reportWhereItFaulted;
  handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &handler, nullptr);
  Fiber self;
  mainFiber = &self;
  Fiber fiber(64 * 1024);
  overflowing = &fiber;
  fiber.reset(&overflow, nullptr);
  self.switchTo(fiber);
}

TEST(FiberStackDeathTest, AnOverflowFaultsInTheGuardPageBelowTheStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(overflowAFiber(), testing::ExitedWithCode(42), "")
      << "status 43: the overflow faulted elsewhere than in the page below the stack";
}

}  // namespace
