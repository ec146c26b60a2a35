// The platform layer on 32-bit Windows: threads from the C runtime's _beginthreadex (which
// readies the runtime for each new thread), the kernel's wait, handle release and sleep, and
// a slim reader/writer lock, since this toolchain's standard library has no std::mutex.
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace {
SRWLOCK sharedStringLock = SRWLOCK_INIT;
}

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string& failure) {
  unsigned identifier = 0;
  uintptr_t handle = _beginthreadex(nullptr, 0, routine, argument, 0, &identifier);
  if (handle == 0) {
    failure = std::strerror(errno);
  }
  return reinterpret_cast<ThreadHandle>(handle);
}

void waitForThreads(ThreadHandle const* handles, unsigned count) {
  HANDLE started[MAXIMUM_WAIT_OBJECTS];
  DWORD startedCount = 0;
  for (unsigned i = 0; i < count && startedCount < MAXIMUM_WAIT_OBJECTS; ++i) {
    if (handles[i] != nullptr) {
      started[startedCount++] = handles[i];
    }
  }
  if (startedCount != 0 &&
      WaitForMultipleObjects(startedCount, started, TRUE, INFINITE) == WAIT_FAILED) {
    // The caller lets the shared string go once this returns, so every worker must have
    // ended: wait for each on its own.
    for (DWORD i = 0; i < startedCount; ++i) {
      WaitForSingleObject(started[i], INFINITE);
    }
  }
}

void releaseThread(ThreadHandle handle) {
  if (handle != nullptr) {
    CloseHandle(handle);
  }
}

void sleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

void lockSharedString() { AcquireSRWLockExclusive(&sharedStringLock); }

void unlockSharedString() { ReleaseSRWLockExclusive(&sharedStringLock); }
