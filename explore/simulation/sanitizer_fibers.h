// The hooks by which AddressSanitizer and ThreadSanitizer learn of a switch between fibers.
// Without a sanitizer they compile to nothing.
#ifndef RACE_EXPLORE_SANITIZER_FIBERS_H
#define RACE_EXPLORE_SANITIZER_FIBERS_H

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// For the scheduler's own switching code, which ThreadSanitizer must not follow: a fiber's
// bottom frames never return, and would pile up on its shadow call stack.
#define RACE_NOT_THREAD_SANITIZED __attribute__((no_sanitize("thread")))
// For code that reads or writes a suspended fiber's stack or the worker file's variables as
// plain words, past whatever AddressSanitizer would make of them.
#define RACE_NOT_SANITIZED __attribute__((no_sanitize("address", "thread")))

namespace race_simulation {

namespace sanitizer_fibers {

inline void startSwitch(void** fakeStackSave, void const* bottom, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
#else
  (void)fakeStackSave, (void)bottom, (void)size;
#endif
}

inline void finishSwitch(void* fakeStack, void const** fromBottom, std::size_t* fromSize) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(fakeStack, fromBottom, fromSize);
#else
  (void)fakeStack, (void)fromBottom, (void)fromSize;
#endif
}

// A stack reused after its frames were dropped may still carry their poisoned redzones.
inline void forgetStack(void const* bottom, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(bottom, size);
#else
  (void)bottom, (void)size;
#endif
}

// What worker code allocates while this is on goes unreported by LeakSanitizer: the
// simulation drops runs halfway by design, with whatever their frames held.
inline void ignoreLeaks(bool ignore) {
#if defined(__SANITIZE_ADDRESS__)
  if (ignore) {
    __lsan_disable();
  } else {
    __lsan_enable();
  }
#else
  (void)ignore;
#endif
}

inline void* currentThreadFiber() {
#if defined(__SANITIZE_THREAD__)
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

inline void* createFiber() {
#if defined(__SANITIZE_THREAD__)
  return __tsan_create_fiber(0);
#else
  return nullptr;
#endif
}

inline void destroyFiber(void* fiber) {
#if defined(__SANITIZE_THREAD__)
  if (fiber != nullptr) {
    __tsan_destroy_fiber(fiber);
  }
#else
  (void)fiber;
#endif
}

// Flag 0: the switch orders everything before it in the old fiber before everything after it
// in the new one, as the single OS thread underneath really does.
inline void switchTo(void* fiber) {
#if defined(__SANITIZE_THREAD__)
  __tsan_switch_to_fiber(fiber, 0);
#else
  (void)fiber;
#endif
}

}  // namespace sanitizer_fibers

}  // namespace race_simulation

#endif
