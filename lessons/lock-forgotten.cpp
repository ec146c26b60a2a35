// A fix that deadlocks: the lock kept after a print
// The same fix as lock-held.cpp, with a slip: after printing, a worker goes on to its next
// pass without letting go of the lock. At that pass it waits for the lock it holds itself,
// and the other worker waits for it too: no run gets past its first print. Explore it with
//   race-explore --workers lessons/lock-forgotten.cpp
#include <iostream>
#include <string>

#include "workers.h"

namespace {

const int passesPerWorker = 25;
const std::string::size_type printThreshold = 70;
const std::uint32_t worker1DelayMilliseconds = 10;

std::uint32_t work(std::string& shared, char const* creationText, char const* additionText) {
  lockSharedString();
  if (shared.length() == 0) {
    shared = creationText;
  }
  unlockSharedString();
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    lockSharedString();
    if (shared.length() < printThreshold) {
      shared += additionText;
    } else {
      std::cout << shared.c_str();
      shared = creationText;
      continue;  // the slip: the lock is still held
    }
    unlockSharedString();
  }
  return 0;
}

}  // namespace

std::uint32_t RACE_THREAD_CALL thread1(void* sharedString) {
  sleepMilliseconds(worker1DelayMilliseconds);
  return work(*static_cast<std::string*>(sharedString), "\nString created by thread1",
              ", added by thread1");
}

std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {
  return work(*static_cast<std::string*>(sharedString), "\nString created by thread2",
              ", added by thread2");
}
