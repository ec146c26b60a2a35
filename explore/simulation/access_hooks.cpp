// The calls that ThreadSanitizer's instrumentation puts into worker code before each access
// to memory, and the string functions worker code calls, as the worker library reaches them:
// it is linked with --wrap for each (worker_access_hooks.list), so that they land here and
// not in a sanitizer's runtime. Accesses to shared memory go to the recorder of the
// simulation that runs the worker; under ThreadSanitizer every access also goes on to the
// runtime, which checks race-explore as before.
#include <cstring>

#include "explore/simulation/crash_signals.h"
#include "explore/simulation/shared_access.h"

namespace race_simulation {

namespace {
thread_local AccessRecorder* race_access_recorder = nullptr;
}  // namespace

// Defined here, so that a program that links the simulation takes in these hooks with it.
AccessRecorder*& accessRecorderHere() { return race_access_recorder; }

namespace {

// Built with frame pointers (see CMakeLists.txt): the hook's own frame tells where it was
// called from, and the frame pointer of the code that called it. Both are read before the
// recorder is called, which may reuse the hook's frame for its own.
#define RACE_NOTE_ACCESS(address, size, kind)                                                    \
  do {                                                                                           \
    crash_signals::endRunawayStepIfAsked();                                                      \
    AccessRecorder* const recorder = accessRecorderHere();                                       \
    auto const at = reinterpret_cast<std::uintptr_t>(address);                                   \
    std::size_t const bytes = (size);                                                            \
    if (recorder != nullptr && bytes != 0 && recorder->covers(at, bytes)) {                      \
      void* const* const frame = static_cast<void* const*>(__builtin_frame_address(0));          \
      recorder->accessed(at, bytes, kind, reinterpret_cast<std::uintptr_t>(frame[1]), frame[0]); \
    }                                                                                            \
  } while (false)

}  // namespace

// ThreadSanitizer's runtime leaves values of its thread's own in the stack below the worker's
// frames, where a frame that the worker's code lays later, and never fills in full, keeps
// them: a suspended worker's stack would then differ from one simulation's thread to
// another's. So what the runtime used is cleared once it returns to worker code.
__attribute__((noinline)) void clearStackBelowHere() {
#if defined(__SANITIZE_THREAD__)
  char below[4096];
  __builtin_memset(below, 0, sizeof below);
  asm volatile("" : : "r"(below) : "memory");
#endif
}

#if defined(__SANITIZE_THREAD__)
#define RACE_ALSO(call)    \
  do {                     \
    call;                  \
    clearStackBelowHere(); \
  } while (false)
#define RACE_CLEAR() clearStackBelowHere()
extern "C" {
void __tsan_read1(void*);
void __tsan_read2(void*);
void __tsan_read4(void*);
void __tsan_read8(void*);
void __tsan_read16(void*);
void __tsan_write1(void*);
void __tsan_write2(void*);
void __tsan_write4(void*);
void __tsan_write8(void*);
void __tsan_write16(void*);
void __tsan_unaligned_read2(void*);
void __tsan_unaligned_read4(void*);
void __tsan_unaligned_read8(void*);
void __tsan_unaligned_read16(void*);
void __tsan_unaligned_write2(void*);
void __tsan_unaligned_write4(void*);
void __tsan_unaligned_write8(void*);
void __tsan_unaligned_write16(void*);
void __tsan_read_range(void*, unsigned long);
void __tsan_write_range(void*, unsigned long);
void __tsan_vptr_update(void**, void*);
void __tsan_vptr_read(void**);
}
#else
#define RACE_ALSO(call)
#define RACE_CLEAR()
#endif

#define RACE_ACCESS_HOOK(name, size, kind)                                        \
  extern "C" __attribute__((noinline)) void __wrap___tsan_##name(void* address) { \
    RACE_NOTE_ACCESS(address, size, AccessKind::kind);                            \
    RACE_ALSO(__tsan_##name(address));                                            \
  }

RACE_ACCESS_HOOK(read1, 1, read)
RACE_ACCESS_HOOK(read2, 2, read)
RACE_ACCESS_HOOK(read4, 4, read)
RACE_ACCESS_HOOK(read8, 8, read)
RACE_ACCESS_HOOK(read16, 16, read)
RACE_ACCESS_HOOK(write1, 1, write)
RACE_ACCESS_HOOK(write2, 2, write)
RACE_ACCESS_HOOK(write4, 4, write)
RACE_ACCESS_HOOK(write8, 8, write)
RACE_ACCESS_HOOK(write16, 16, write)
RACE_ACCESS_HOOK(unaligned_read2, 2, read)
RACE_ACCESS_HOOK(unaligned_read4, 4, read)
RACE_ACCESS_HOOK(unaligned_read8, 8, read)
RACE_ACCESS_HOOK(unaligned_read16, 16, read)
RACE_ACCESS_HOOK(unaligned_write2, 2, write)
RACE_ACCESS_HOOK(unaligned_write4, 4, write)
RACE_ACCESS_HOOK(unaligned_write8, 8, write)
RACE_ACCESS_HOOK(unaligned_write16, 16, write)

extern "C" {

__attribute__((noinline)) void __wrap___tsan_read_range(void* address, unsigned long size) {
  RACE_NOTE_ACCESS(address, size, AccessKind::read);
  RACE_ALSO(__tsan_read_range(address, size));
}
__attribute__((noinline)) void __wrap___tsan_write_range(void* address, unsigned long size) {
  RACE_NOTE_ACCESS(address, size, AccessKind::write);
  RACE_ALSO(__tsan_write_range(address, size));
}
// A virtual table pointer written or read: an object's own, which no other worker shares.
void __wrap___tsan_vptr_update(void** slot, void* value) {
  RACE_ALSO(__tsan_vptr_update(slot, value));
  (void)slot;
  (void)value;
}
void __wrap___tsan_vptr_read(void** slot) {
  RACE_ALSO(__tsan_vptr_read(slot));
  (void)slot;
}
void __wrap___tsan_init() {}
void __wrap___tsan_func_entry(void*) {}
void __wrap___tsan_func_exit() {}

// The string functions: what they read and write, then the function itself.
__attribute__((noinline)) void* __wrap_memcpy(void* to, void const* from, std::size_t size) {
  RACE_NOTE_ACCESS(from, size, AccessKind::read);
  RACE_NOTE_ACCESS(to, size, AccessKind::write);
  void* const done = std::memcpy(to, from, size);
  RACE_CLEAR();
  return done;
}
__attribute__((noinline)) void* __wrap_memmove(void* to, void const* from, std::size_t size) {
  RACE_NOTE_ACCESS(from, size, AccessKind::read);
  RACE_NOTE_ACCESS(to, size, AccessKind::write);
  void* const done = std::memmove(to, from, size);
  RACE_CLEAR();
  return done;
}
__attribute__((noinline)) void* __wrap_memset(void* to, int value, std::size_t size) {
  RACE_NOTE_ACCESS(to, size, AccessKind::write);
  void* const done = std::memset(to, value, size);
  RACE_CLEAR();
  return done;
}
__attribute__((noinline)) int __wrap_memcmp(void const* one, void const* other, std::size_t size) {
  RACE_NOTE_ACCESS(one, size, AccessKind::read);
  RACE_NOTE_ACCESS(other, size, AccessKind::read);
  int const order = std::memcmp(one, other, size);
  RACE_CLEAR();
  return order;
}
__attribute__((noinline)) void const* __wrap_memchr(void const* in, int value, std::size_t size) {
  void const* const found = std::memchr(in, value, size);
  std::size_t const read = found == nullptr
                               ? size
                               : static_cast<std::size_t>(static_cast<char const*>(found) -
                                                          static_cast<char const*>(in)) +
                                     1;
  RACE_NOTE_ACCESS(in, read, AccessKind::read);
  RACE_CLEAR();
  return found;
}
__attribute__((noinline)) std::size_t __wrap_strlen(char const* text) {
  std::size_t const length = std::strlen(text);
  RACE_NOTE_ACCESS(text, length + 1, AccessKind::read);
  RACE_CLEAR();
  return length;
}

}  // extern "C"

// The atomic operations, done here as the instrumented code asked, and told to the recorder
// as synchronisation: an atomic variable is never part of a data race.
namespace {

void atomicNoted(void const volatile* address, int order, bool loads, bool stores) {
  crash_signals::endRunawayStepIfAsked();
  AccessRecorder* const recorder = accessRecorderHere();
  auto const at = reinterpret_cast<std::uintptr_t>(address);
  if (recorder != nullptr && recorder->covers(at, 1)) {
    recorder->atomic(at, order, loads, stores);
  }
  RACE_CLEAR();
}

// The instrumentation passes a failure order too; the operation itself is always done
// sequentially consistent, which every order the code asked for allows.
constexpr int strongest = __ATOMIC_SEQ_CST;

}  // namespace

#define RACE_ATOMIC_HOOKS(bits, type)                                                          \
  extern "C" type __wrap___tsan_atomic##bits##_load(type const volatile* a, int order) {       \
    atomicNoted(a, order, true, false);                                                        \
    return __atomic_load_n(a, strongest);                                                      \
  }                                                                                            \
  extern "C" void __wrap___tsan_atomic##bits##_store(type volatile* a, type v, int order) {    \
    atomicNoted(a, order, false, true);                                                        \
    __atomic_store_n(a, v, strongest);                                                         \
  }                                                                                            \
  extern "C" type __wrap___tsan_atomic##bits##_exchange(type volatile* a, type v, int order) { \
    atomicNoted(a, order, true, true);                                                         \
    return __atomic_exchange_n(a, v, strongest);                                               \
  }                                                                                            \
  RACE_ATOMIC_UPDATE(bits, type, fetch_add)                                                    \
  RACE_ATOMIC_UPDATE(bits, type, fetch_sub)                                                    \
  RACE_ATOMIC_UPDATE(bits, type, fetch_and)                                                    \
  RACE_ATOMIC_UPDATE(bits, type, fetch_or)                                                     \
  RACE_ATOMIC_UPDATE(bits, type, fetch_xor)                                                    \
  RACE_ATOMIC_UPDATE(bits, type, fetch_nand)                                                   \
  extern "C" int __wrap___tsan_atomic##bits##_compare_exchange_strong(                         \
      type volatile* a, type* expected, type v, int order, int) {                              \
    atomicNoted(a, order, true, true);                                                         \
    return __atomic_compare_exchange_n(a, expected, v, false, strongest, strongest);           \
  }                                                                                            \
  extern "C" int __wrap___tsan_atomic##bits##_compare_exchange_weak(                           \
      type volatile* a, type* expected, type v, int order, int) {                              \
    atomicNoted(a, order, true, true);                                                         \
    return __atomic_compare_exchange_n(a, expected, v, false, strongest, strongest);           \
  }                                                                                            \
  extern "C" type __wrap___tsan_atomic##bits##_compare_exchange_val(                           \
      type volatile* a, type expected, type v, int order, int) {                               \
    atomicNoted(a, order, true, true);                                                         \
    __atomic_compare_exchange_n(a, &expected, v, false, strongest, strongest);                 \
    return expected;                                                                           \
  }

#define RACE_ATOMIC_UPDATE(bits, type, operation)                                                 \
  extern "C" type __wrap___tsan_atomic##bits##_##operation(type volatile* a, type v, int order) { \
    atomicNoted(a, order, true, true);                                                            \
    return __atomic_##operation(a, v, strongest);                                                 \
  }

RACE_ATOMIC_HOOKS(8, unsigned char)
RACE_ATOMIC_HOOKS(16, unsigned short)
RACE_ATOMIC_HOOKS(32, unsigned int)
RACE_ATOMIC_HOOKS(64, unsigned long long)

// A fence orders nothing that the search does not already: the simulation runs one worker
// at a time, each step after the last.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_atomic_thread_fence(int order);
extern "C" void __tsan_atomic_signal_fence(int order);
extern "C" void __wrap___tsan_atomic_thread_fence(int order) { __tsan_atomic_thread_fence(order); }
extern "C" void __wrap___tsan_atomic_signal_fence(int order) { __tsan_atomic_signal_fence(order); }
#else
extern "C" void __wrap___tsan_atomic_thread_fence(int) { __atomic_thread_fence(strongest); }
extern "C" void __wrap___tsan_atomic_signal_fence(int) { __atomic_signal_fence(strongest); }
#endif

}  // namespace race_simulation
