// race-demo's driver: writes the banner, runs the two workers on one shared string until both
// have ended, and writes the trailer. It reads no argument or other input.
#include "driver.h"

#include <cstdio>
#include <iostream>

#include "platform.h"
#include "workers.h"

namespace {

const unsigned workerCount = 2;

bool standardOutputWritten() {
  std::cout.flush();
  return std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

extern "C" unsigned race_run_workers(std::string* sharedString, std::string* failure) {
  return runWorkers(*sharedString, *failure);
}

unsigned runWorkers(std::string& sharedString, std::string& failure) {
  ThreadRoutine const routines[workerCount] = {thread1, thread2};
  ThreadHandle handles[workerCount] = {nullptr, nullptr};
  unsigned failedWorker = 0;
  for (unsigned i = 0; i < workerCount && failedWorker == 0; ++i) {
    handles[i] = startThread(routines[i], &sharedString, failure);
    if (handles[i] == nullptr) {
      failedWorker = i + 1;
    }
  }
  // Only what started is waited for, so the string outlives every worker that uses it.
  waitForThreads(handles, workerCount);
  for (ThreadHandle handle : handles) {
    releaseThread(handle);
  }
  return failedWorker;
}

int raceDemo(char const* programName) {
  std::cout << "\n Demonstrate the Operation of Mult-threaded Code "
            << "\n without using synchronized access to shared resources"
            << "\n=======================================================\n\n";

  std::string sharedString;
  std::string failure;
  unsigned const failedWorker = runWorkers(sharedString, failure);

  if (failedWorker != 0) {
    standardOutputWritten();  // what the workers printed goes out before the message
    std::cerr << programName << ": cannot start worker thread " << failedWorker << ": " << failure
              << "\n";
    return 1;
  }
  std::cout << "\n\n";
  if (!standardOutputWritten()) {
    std::cerr << programName << ": cannot write to standard output\n";
    return 1;
  }
  return 0;
}
