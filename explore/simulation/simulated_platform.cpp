// The platform layer on the simulation, for the calls that do not end a step: letting go of
// the lock and releasing a thread (the calls that do end one are in platform_calls_x86_64.S).
// Also what the worker library's std::cout writes into, the bottom frame of every worker
// fiber, and the global operator new and delete, which track what worker code allocates.
#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unwind.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "explore/simulation/platform_call.h"
#include "explore/simulation/sanitizer_fibers.h"
#include "explore/simulation/simulation.h"
#include "explore/simulation/tracked_allocations.h"
#include "src/platform.h"

using race_simulation::CallKind;
using race_simulation::clearStackBelowHere;
using race_simulation::framesHere;
using race_simulation::race_run_worker;
using race_simulation::race_suspend_for_good;
using race_simulation::race_worker_crashed;
using race_simulation::race_worker_ran_away;
using race_simulation::Simulation;
using race_simulation::TrackedAllocation;
using race_simulation::TrackedAllocations;
using race_simulation::trackedAllocationsHere;

void releaseThread(ThreadHandle handle) {
  Simulation::running()->release(handle, __builtin_return_address(0));
}

extern "C" {

// Called by the worker library's std::cout (captured_output.cpp).
void race_print(char const* text, std::size_t size) {
  if (Simulation* simulation = Simulation::running()) {
    simulation->print(text, size);
  }
}

// The worker library is linked with --wrap=__cxa_throw: where worker code throws is noted,
// since the frames are gone once the exception is caught at the bottom of the fiber.
[[noreturn]] void __wrap___cxa_throw(void* thrown, std::type_info* type, void (*destroy)(void*)) {
  if (Simulation* simulation = Simulation::running()) {
    simulation->throwing(framesHere());
  }
  __cxxabiv1::__cxa_throw(thrown, type, destroy);
}

// unlockSharedString() (platform_calls_x86_64.S) asks first: true when letting go of the
// lock is a choice, and the worker is to be suspended there.
bool race_unlock(void const* caller) { return Simulation::running()->unlock(caller); }

bool race_print_ends_step() {
  Simulation* const simulation = Simulation::running();
  return simulation != nullptr && simulation->printEndsStep();
}

// An exception must not leave the bottom of the fiber's stack: it is caught and handed to the
// simulation, and the catch is left before the fiber suspends, holding nothing on its stack.
RACE_NOT_SANITIZED void race_run_worker(void* routine, void* argument) {
  CallKind ending = CallKind::end;
  try {
    reinterpret_cast<ThreadRoutine>(routine)(argument);
  } catch (...) {
    ending = Simulation::running()->threw(std::current_exception());
  }
  if (ending != CallKind::end) {
    race_suspend_for_good(static_cast<std::uint32_t>(ending));
  }
}

RACE_NOT_THREAD_SANITIZED void race_worker_crashed() { Simulation::running()->crashedBySignal(); }

RACE_NOT_THREAD_SANITIZED void race_worker_ran_away() { Simulation::running()->ranAway(); }
}

namespace {

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* frames) {
  static_cast<std::vector<std::uint64_t>*>(frames)->push_back(_Unwind_GetIP(context));
  return _URC_NO_REASON;
}

using ThreadStart = int (*)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);

}  // namespace

// Worker code that starts a thread of its own, past platform.h (std::thread, say), would run
// it for real beside the simulation: it is refused, and the thread is not started. Every
// other caller gets the system's pthread_create.
extern "C" int pthread_create(pthread_t* thread, pthread_attr_t const* attributes,
                              void* (*routine)(void*), void* argument) {
  if (Simulation::workerCodeRuns()) {
    std::vector<std::uint64_t> frames;
    _Unwind_Backtrace(&collectFrame, &frames);
    Simulation::running()->startedOutside(frames);
    return EAGAIN;
  }
  static ThreadStart const system =
      reinterpret_cast<ThreadStart>(dlsym(RTLD_NEXT, "pthread_create"));
  return system(thread, attributes, routine, argument);
}

namespace {
thread_local TrackedAllocations* race_tracked_allocations = nullptr;
}  // namespace

TrackedAllocations*& race_simulation::trackedAllocationsHere() { return race_tracked_allocations; }

// Where worker code stands now: the return addresses on the running fiber, innermost first.
std::vector<std::uint64_t> race_simulation::framesHere() {
  std::vector<std::uint64_t> frames;
  _Unwind_Backtrace(&collectFrame, &frames);
  return frames;
}

namespace {

void* allocate(std::size_t size) noexcept {
  void* const memory = std::malloc(size == 0 ? 1 : size);
  TrackedAllocations* const tracked = race_tracked_allocations;
  if (memory != nullptr && tracked != nullptr && tracked->recording) {
    tracked->recording = false;  // the list's own growth is not the worker's
    TrackedAllocation allocation{memory, size, {}};
    _Unwind_Backtrace(&collectFrame, &allocation.frames);
    tracked->live.push_back(std::move(allocation));
    tracked->recording = true;
  }
  return memory;
}

void* allocateOrThrow(std::size_t size) {
  void* const memory = allocate(size);
  if (race_tracked_allocations != nullptr && race_tracked_allocations->recording) {
    clearStackBelowHere();
  }
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

void deallocate(void* memory) noexcept {
  TrackedAllocations* const tracked = race_tracked_allocations;
  if (memory != nullptr && tracked != nullptr) {
    for (TrackedAllocation& kept : tracked->live) {
      if (kept.memory == memory) {
        kept = std::move(tracked->live.back());
        tracked->live.pop_back();
        break;
      }
    }
  }
  std::free(memory);
  if (tracked != nullptr && tracked->recording) {
    clearStackBelowHere();
  }
}

}  // namespace

// The C allocation functions of the worker library (linked with --wrap for each), tracked as
// operator new is, so that memory kept past a step is refused with the line that took it.
extern "C" {
void* __wrap_malloc(std::size_t size) { return allocate(size); }

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
    return nullptr;
  }
  void* const memory = allocate(count * size);
  if (memory != nullptr) {
    std::memset(memory, 0, count * size);
  }
  return memory;
}

void* __wrap_realloc(void* memory, std::size_t size) {
  if (memory == nullptr) {
    return allocate(size);
  }
  TrackedAllocations* const tracked = race_tracked_allocations;
  void* const moved = std::realloc(memory, size == 0 ? 1 : size);
  if (moved != nullptr && tracked != nullptr) {
    for (TrackedAllocation& kept : tracked->live) {
      if (kept.memory == memory) {
        kept.memory = moved;
        kept.bytes = size;
      }
    }
  }
  return moved;
}

void __wrap_free(void* memory) { deallocate(memory); }
}

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { deallocate(memory); }
void operator delete[](void* memory) noexcept { deallocate(memory); }
void operator delete(void* memory, std::size_t) noexcept { deallocate(memory); }
void operator delete[](void* memory, std::size_t) noexcept { deallocate(memory); }
void operator delete(void* memory, std::nothrow_t const&) noexcept { deallocate(memory); }
void operator delete[](void* memory, std::nothrow_t const&) noexcept { deallocate(memory); }
