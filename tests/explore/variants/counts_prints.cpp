// The workers count the blocks they print in a variable of the file's own, and both stop
// once three are printed: what they do next depends on it, not only on the string.
#include <iostream>
#include <string>

#include "workers.h"

namespace {

const int passesPerWorker = 4;
int blocksPrinted = 0;  // by both workers: once there are 3, they stop
const std::string::size_type printThreshold = 40;
const std::uint32_t worker1DelayMilliseconds = 10;

std::uint32_t work(std::string& shared, char const* creationText, char const* additionText) {
  lockSharedString();
  if (shared.length() == 0) {
    shared = creationText;
  }
  unlockSharedString();
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    lockSharedString();
    if (blocksPrinted == 3) {
      unlockSharedString();
      break;
    }
    if (shared.length() < printThreshold) {
      shared += additionText;
    } else {
      std::cout << shared.c_str();
      ++blocksPrinted;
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
