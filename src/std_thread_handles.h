// Thread handles that are heap-held std::threads: the POSIX platform's, and those of the other
// platforms built on the standard library (noise, the gate, the tests'). Only platform
// implementations include this.
#ifndef RACE_DEMO_STD_THREAD_HANDLES_H
#define RACE_DEMO_STD_THREAD_HANDLES_H

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform.h"

// Runs `body` on a new std::thread. Null, with the system's reason in `failure`, when the
// thread cannot be started.
template <class Body>
ThreadHandle startStdThread(Body&& body, std::string& failure) {
  try {
    return new std::thread(std::forward<Body>(body));
  } catch (std::system_error const& error) {
    failure = error.code().message();
  } catch (std::exception const& error) {
    failure = error.what();
  }
  return nullptr;
}

inline void joinStdThreads(ThreadHandle const* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (handles[i] != nullptr) {
      static_cast<std::thread*>(handles[i])->join();
    }
  }
}

inline void deleteStdThread(ThreadHandle handle) { delete static_cast<std::thread*>(handle); }

#endif
