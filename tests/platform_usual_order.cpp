// A test platform for race-demo's own driver and workers. Its sleep returns only once another
// worker has ended, which forces the usual order of events (worker 2 makes all its passes
// before worker 1 wakes) without trusting any delay. RACE_TEST_FAIL_START=N makes the Nth
// thread start fail, as a system short of resources would.
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/platform.h"
#include "src/std_thread_handles.h"

namespace {

std::mutex sharedStringMutex;

std::mutex gateMutex;
std::condition_variable gateOpened;
bool gateOpen = false;  // set when a worker ends, or when one will never start
unsigned startsSoFar = 0;

void openGate() {
  std::lock_guard<std::mutex> lock(gateMutex);
  gateOpen = true;
  gateOpened.notify_all();
}

unsigned failingStart() {
  char const* setting = std::getenv("RACE_TEST_FAIL_START");
  return setting == nullptr ? 0 : static_cast<unsigned>(std::atoi(setting));
}

}  // namespace

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string& failure) {
  if (++startsSoFar == failingStart()) {
    failure = std::generic_category().message(EAGAIN);
    openGate();
    return nullptr;
  }
  return startStdThread(
      [routine, argument] {
        routine(argument);
        openGate();
      },
      failure);
}

void waitForThreads(ThreadHandle const* handles, unsigned count) { joinStdThreads(handles, count); }

void releaseThread(ThreadHandle handle) { deleteStdThread(handle); }

void sleepMilliseconds(std::uint32_t) {
  std::unique_lock<std::mutex> lock(gateMutex);
  gateOpened.wait(lock, [] { return gateOpen; });
}

void lockSharedString() { sharedStringMutex.lock(); }

void unlockSharedString() { sharedStringMutex.unlock(); }
