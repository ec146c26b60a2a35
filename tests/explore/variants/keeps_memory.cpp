// A worker keeps memory of its own between steps: refused.
#include <iostream>
#include <string>

#include "workers.h"

namespace {

const int passesPerWorker = 25;
std::string history;  // grows on the heap, past the string and the file's own variables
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
      history += additionText;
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
