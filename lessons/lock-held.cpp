// The fix: the lock held from the reading to the change it decides
// race-demo's workers with the fix a learner tries first: each worker holds the string's
// lock from the reading of its length to the change it decides on (append, or print and
// start afresh), so that no reading can go stale while it is acted on. Explore it with
//   race-explore --workers lessons/lock-held.cpp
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
