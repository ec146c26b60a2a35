// race-demo's entry: writes the banner, runs the two workers on one shared string until both
// have ended, and writes the trailer. It reads no argument or other input. Exit status 0 on a
// normal run, 1 when a worker could not start or standard output could not be written.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform.h"
#include "workers.h"

namespace {

const unsigned workerCount = 2;

// Starts the workers in order and stops at the first that fails: its number goes to
// `failedWorker` and the reason to `failure`.
void startWorkers(std::string& sharedString, ThreadHandle (&handles)[workerCount],
                  unsigned& failedWorker, std::string& failure) {
  ThreadRoutine const routines[workerCount] = {thread1, thread2};
  for (unsigned i = 0; i < workerCount; ++i) {
    handles[i] = startThread(routines[i], &sharedString, failure);
    if (handles[i] == nullptr) {
      failedWorker = i + 1;
      return;
    }
  }
}

bool standardOutputWritten() {
  std::cout.flush();
  return std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

int main() {
  std::cout << "\n Demonstrate the Operation of Mult-threaded Code "
            << "\n without using synchronized access to shared resources"
            << "\n=======================================================\n\n";

  std::string sharedString;
  ThreadHandle handles[workerCount] = {nullptr, nullptr};
  unsigned failedWorker = 0;
  std::string failure;
  startWorkers(sharedString, handles, failedWorker, failure);

  // Only what started is waited for, so the string outlives every worker that uses it.
  waitForThreads(handles, workerCount);
  for (ThreadHandle handle : handles) {
    releaseThread(handle);
  }

  if (failedWorker != 0) {
    standardOutputWritten();  // what the workers printed goes out before the message
    std::cerr << "race-demo: cannot start worker thread " << failedWorker << ": " << failure
              << "\n";
    return 1;
  }
  std::cout << "\n\n";
  if (!standardOutputWritten()) {
    std::cerr << "race-demo: cannot write to standard output\n";
    return 1;
  }
  return 0;
}
