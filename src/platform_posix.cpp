// The platform layer over the C++ standard library's threads, for Linux and other POSIX
// systems. A thread handle is a heap-held std::thread.
#include <chrono>
#include <mutex>
#include <thread>

#include "platform.h"
#include "std_thread_handles.h"

namespace {
std::mutex sharedStringMutex;
}

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string& failure) {
  return startStdThread([routine, argument] { routine(argument); }, failure);
}

void waitForThreads(ThreadHandle const* handles, unsigned count) { joinStdThreads(handles, count); }

void releaseThread(ThreadHandle handle) { deleteStdThread(handle); }

void sleepMilliseconds(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void lockSharedString() { sharedStringMutex.lock(); }

void unlockSharedString() { sharedStringMutex.unlock(); }
