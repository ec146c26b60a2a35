// Fibers: each keeps its own floating-point control state across switches, as the ABI has
// callee-saved registers kept, a new one computes as the thread that began it, and a stack
// overflow faults at once in the guard page below its stack.
#include "explore/simulation/fiber.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdlib>

#include "src/platform.h"

using race_simulation::CallKind;
using race_simulation::Fiber;
using race_simulation::PendingCall;

namespace {

// On x86-64 fegetround answers from the x87 control word alone, so the two rounding bits of MXCSR,
// which SSE arithmetic obeys, are read here separately.
int sseRounding() { return static_cast<int>(_mm_getcsr() & 0x6000); }

// Each starts at -1, which no rounding mode equals, so a step the fiber never reached fails the
// comparison.
struct RoundingSeen {
  int atStart = -1;
  int afterResume = -1;
  int sseAfterResume = -1;
};

RoundingSeen seen;

std::uint32_t changeRoundingAndSuspend(void*) {
  seen.atStart = fegetround();
  fesetround(FE_TOWARDZERO);
  sleepMilliseconds(1);  // suspends the fiber
  seen.afterResume = fegetround();
  seen.sseAfterResume = sseRounding();
  return 0;
}

// Three modes are in play: the thread's upward, the fiber's toward zero, and downward set while
// the fiber is suspended. As all differ, a mode leaking across either switch shows.
TEST(FiberSwitch, KeepsEachFibersFloatingPointControl) {
  int const original = fegetround();
  fesetround(FE_UPWARD);
  int const sseUpward = sseRounding();
  Fiber other(64 * 1024);
  other.begin(reinterpret_cast<void*>(&changeRoundingAndSuspend), nullptr);
  PendingCall const first = other.resume(nullptr);
  EXPECT_EQ(CallKind::sleep, first.kind);
  // The upper half of a register carrying a 32-bit argument may hold anything, so it is masked
  // off.
  EXPECT_EQ(1u, first.arguments[0] & 0xFFFFFFFFu);
  EXPECT_EQ(FE_UPWARD, fegetround()) << "the x87 control word came back changed";
  EXPECT_EQ(sseUpward, sseRounding()) << "MXCSR came back changed";
  fesetround(FE_DOWNWARD);
  EXPECT_EQ(CallKind::end, other.resume(nullptr).kind);
  fesetround(original);
  EXPECT_EQ(FE_UPWARD, seen.atStart) << "a new fiber computes as its creator did";
  EXPECT_EQ(FE_TOWARDZERO, seen.afterResume) << "the fiber's own x87 control word was lost";
  // Setting the mode on the thread itself yields the MXCSR bits to expect from the fiber.
  fesetround(FE_TOWARDZERO);
  EXPECT_EQ(sseRounding(), seen.sseAfterResume) << "the fiber's own MXCSR was lost";
  fesetround(original);
}

// What a fiber holds between steps is its saved part: written back, it resumes as it was.
std::uint32_t countTwice(void* counter) {
  auto* count = static_cast<int*>(counter);
  for (int i = 0; i < 2; ++i) {
    ++*count;
    lockSharedString();
  }
  return 0;
}

// The counter lies outside the fiber, so writing the saved part back rewinds the loop index but
// not the count: 1, 2, then 3 as the second pass runs again, and the next resume ends the loop.
TEST(FiberSwitch, ResumesFromASavedPartWrittenBack) {
  int count = 0;
  Fiber fiber(64 * 1024);
  fiber.begin(reinterpret_cast<void*>(&countTwice), &count);
  ASSERT_EQ(CallKind::lock, fiber.resume(nullptr).kind);
  // Copied out, because the next resume changes what the fiber holds.
  std::vector<std::uint64_t> const saved(fiber.saved(), fiber.saved() + fiber.savedWords());
  ASSERT_EQ(CallKind::lock, fiber.resume(nullptr).kind);
  EXPECT_EQ(2, count);
  std::uint64_t* const place = fiber.replaceSaved(saved.size());
  std::copy(saved.begin(), saved.end(), place);
  ASSERT_EQ(CallKind::lock, fiber.resume(nullptr).kind) << "the first pass again";
  EXPECT_EQ(3, count);
  EXPECT_EQ(CallKind::end, fiber.resume(nullptr).kind);
}

// A signal handler is passed no argument of ours, so it finds the fiber here.
Fiber* overflowing = nullptr;

// Deep enough to pass any stack; each frame touches its own bytes.
int recurse(int depth) {
  // Volatile keeps the write in every frame, and the addition after the call keeps the recursion
  // from becoming a loop.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth > 1 << 30 ? 0 : recurse(depth + 1) + frame[0];
}

std::uint32_t overflow(void*) { std::exit(recurse(0)); }

void reportWhereItFaulted(int, siginfo_t* info, void*) {
  auto const address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  auto const bottom = overflowing->stackBottom();
  auto const page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Status 42 means the address lies in the one page ending at the stack's bottom.
  _exit(address < bottom && address >= bottom - page ? 42 : 43);
}

void overflowAFiber() {
  // The handler needs a stack of its own, since the fiber's is used up when the fault comes.
  static char alternateStack[64 * 1024];
  stack_t const stack{alternateStack, 0, sizeof alternateStack};
  sigaltstack(&stack, nullptr);
  struct sigaction handler {};
  handler.sa_sigaction = &reportWhereItFaulted;
  handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigaction(SIGSEGV, &handler, nullptr);
  Fiber fiber(64 * 1024);
  overflowing = &fiber;
  fiber.begin(reinterpret_cast<void*>(&overflow), nullptr);
  fiber.resume(nullptr);
}

TEST(FiberStackDeathTest, AnOverflowFaultsInTheGuardPageBelowTheStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(overflowAFiber(), testing::ExitedWithCode(42), "")
      << "status 43: the overflow faulted elsewhere than in the page below the stack";
}

}  // namespace
