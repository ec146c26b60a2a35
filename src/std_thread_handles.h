// Thread handles that are heap-held std::threads: the POSIX platform's, and those of the test
// platforms built on the standard library. Only platform implementations include this.
#ifndef RACE_DEMO_STD_THREAD_HANDLES_H
#define RACE_DEMO_STD_THREAD_HANDLES_H

#include <thread>

#include "platform.h"

inline void joinStdThreads(ThreadHandle const* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (handles[i] != nullptr) {
      static_cast<std::thread*>(handles[i])->join();
    }
  }
}

inline void deleteStdThread(ThreadHandle handle) { delete static_cast<std::thread*>(handle); }

#endif
