#include "explore/simulation/crash_signals.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <mutex>

#include "explore/simulation/fiber.h"
#include "explore/simulation/sanitizer_fibers.h"

namespace race_simulation {

namespace {

int const caught[] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,
                      SIGTRAP, SIGABRT, SIGSYS, crash_signals::runawaySignal};
struct sigaction before[std::size(caught)];

// Plain thread_locals, which a handler may read without running an initialiser.
thread_local Fiber* runningHere = nullptr;
thread_local std::uintptr_t codeBeginHere = 0;
thread_local std::uintptr_t codeEndHere = 0;
thread_local CrashSignal lastHere;

// What the watchdog knows of each thread that runs steps: a step's serial number, while one
// runs, and the thread's CPU clock.
struct Watched {
  bool used = false;
  pthread_t thread{};
  clockid_t clock{};
  std::atomic<std::uint64_t> step{0};  // odd while a step runs
  std::uint64_t seenStep = 0;          // the watchdog's own
  timespec seenAt{};
};
const std::size_t mostWatched = 1024;
Watched watched[mostWatched];
std::mutex watchedMutex;
thread_local Watched* watchedHere = nullptr;

// A step has this much CPU time to reach a platform call.
const double runawaySeconds = 1.0;

double secondsBetween(timespec const& from, timespec const& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) +
         static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

[[noreturn]] void* watch(void*) {
  for (;;) {
    timespec const pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    std::lock_guard<std::mutex> const lock(watchedMutex);
    for (Watched& slot : watched) {
      if (!slot.used) {
        continue;
      }
      std::uint64_t const step = slot.step.load(std::memory_order_relaxed);
      timespec now{};
      if ((step & 1) == 0 || clock_gettime(slot.clock, &now) != 0) {
        slot.seenStep = 0;
        continue;
      }
      if (step != slot.seenStep) {
        slot.seenStep = step;
        slot.seenAt = now;
      } else if (secondsBetween(slot.seenAt, now) > runawaySeconds) {
        pthread_kill(slot.thread, crash_signals::runawaySignal);
      }
    }
  }
}

// Started with every signal blocked, which it keeps: a signal meant for the process, such as
// SIGINT to a server that waits for it on a thread of its own, never lands on the watchdog.
// Where no thread can be started (an address-space limit, say) steps have no budget.
void startWatchdog() {
  sigset_t all;
  sigset_t mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attributes, &watch, nullptr);
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

// A thread's slot, given back when the thread ends.
struct WatchedThread {
  WatchedThread() {
    std::lock_guard<std::mutex> const lock(watchedMutex);
    for (Watched& slot : watched) {
      if (!slot.used && pthread_getcpuclockid(pthread_self(), &slot.clock) == 0) {
        slot.used = true;
        slot.thread = pthread_self();
        slot.step.store(0);
        slot.seenStep = 0;
        watchedHere = &slot;
        return;
      }
    }
  }
  ~WatchedThread() {
    std::lock_guard<std::mutex> const lock(watchedMutex);
    if (watchedHere != nullptr) {
      watchedHere->used = false;
      watchedHere = nullptr;
    }
  }
  WatchedThread(WatchedThread const&) = delete;
  WatchedThread& operator=(WatchedThread const&) = delete;
};

// Where race_worker_crashed runs: this far above the stack's bottom, clear of a fault in the
// guard page and of what the handler reads of the frames near the fault.
const std::uintptr_t crashRoom = 32 * 1024;

void passOn(int signal, siginfo_t* info, void* context) {
  for (std::size_t i = 0; i < std::size(caught); ++i) {
    if (caught[i] != signal) {
      continue;
    }
    struct sigaction const& old = before[i];
    if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction != nullptr) {
      old.sa_sigaction(signal, info, context);
      return;
    }
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler != nullptr) {
      old.sa_handler(signal);
      return;
    }
  }
  // The default action, once the handler returns and the signal is no longer blocked.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// An instruction of the library's stubs for calls to other files (jmp *GOT(%rip), or the
// endbr64 or bnd prefix before one), which tells no line of the worker file.
RACE_NOT_SANITIZED bool inCallStub(std::uintptr_t at) {
  auto const* code = reinterpret_cast<unsigned char const*>(at);
  return (code[0] == 0xff && code[1] == 0x25) ||
         (code[0] == 0xf2 && code[1] == 0xff && code[2] == 0x25) ||
         (code[0] == 0xf3 && code[1] == 0x0f && code[2] == 0x1e && code[3] == 0xfa);
}

RACE_NOT_SANITIZED void onFault(int signal, siginfo_t* info, void* context) {
  Fiber* const fiber = runningHere;
  auto* const machine = static_cast<ucontext_t*>(context);
  greg_t* const registers = machine->uc_mcontext.gregs;
  if (signal == crash_signals::runawaySignal) {
    // Ended only in the worker's own code, never within race-explore's, which may hold a
    // lock; the watchdog asks again a tenth of a second later.
    auto const at = static_cast<std::uintptr_t>(registers[REG_RIP]);
    if (fiber == nullptr) {
      return;
    }
    if (at < codeBeginHere || at + 4 > codeEndHere || inCallStub(at)) {
      crash_signals::runawayAsked = true;
      return;
    }
  } else if (fiber == nullptr) {
    passOn(signal, info, context);
    return;
  }
  CrashSignal& crash = lastHere;
  crash = CrashSignal();
  crash.signal = signal;
  if (signal == SIGSEGV || signal == SIGBUS) {
    crash.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    std::uintptr_t const page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    crash.overflow =
        crash.address < fiber->stackBottom() && crash.address + page >= fiber->stackBottom();
  }
  crash.frames[crash.frameCount++] = static_cast<std::uint64_t>(registers[REG_RIP]) + 1;
  auto frame = static_cast<std::uintptr_t>(registers[REG_RBP]);
  while (crash.frameCount < std::size(crash.frames) && frame >= fiber->stackBottom() &&
         frame + 16 <= fiber->stackTop() && frame % 8 == 0) {
    auto const* link = reinterpret_cast<std::uint64_t const*>(frame);
    crash.frames[crash.frameCount++] = link[1];
    if (link[0] <= frame) {
      break;  // frames go up the stack
    }
    frame = static_cast<std::uintptr_t>(link[0]);
  }
  // Resumed as if race_worker_crashed had just been called.
  std::uintptr_t const top = (fiber->stackBottom() + crashRoom) & ~std::uintptr_t{15};
  registers[REG_RSP] = static_cast<greg_t>(top - 8);
  registers[REG_RIP] = reinterpret_cast<greg_t>(&race_worker_crashed);
}

// An alternate stack for this thread's handlers, unless a sanitizer gave it one.
struct AlternateStack {
  void* memory = nullptr;
  std::size_t size = 64 * 1024;
  AlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
      return;
    }
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      memory = nullptr;
      return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    sigaltstack(&stack, nullptr);
  }
  ~AlternateStack() {
    if (memory != nullptr) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
      munmap(memory, size);
    }
  }
  AlternateStack(AlternateStack const&) = delete;
  AlternateStack& operator=(AlternateStack const&) = delete;
};

}  // namespace

namespace crash_signals {

void catchOnThisThread() {
  thread_local AlternateStack const stack;
  thread_local WatchedThread const watching;
  static std::once_flag installed;
  std::call_once(installed, [] {
    startWatchdog();
    for (std::size_t i = 0; i < std::size(caught); ++i) {
      struct sigaction action {};
      action.sa_sigaction = &onFault;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      sigaction(caught[i], &action, &before[i]);
    }
  });
}

void endRunawayStepIfAsked() {
  if (runawayAsked && runningHere != nullptr) {
    runawayAsked = false;
    race_worker_ran_away();
  }
}

void setRunning(Fiber* fiber, std::uintptr_t codeBegin, std::uintptr_t codeEnd) {
  runawayAsked = false;
  codeBeginHere = codeBegin;
  codeEndHere = codeEnd;
  runningHere = fiber;
  if (watchedHere != nullptr) {
    watchedHere->step.fetch_add(1, std::memory_order_relaxed);  // odd while a fiber runs
  }
}

CrashSignal const& last() { return lastHere; }

}  // namespace crash_signals

}  // namespace race_simulation
