// Worker 2 hands a count to a third worker and takes it back through a variable of the
// file's own: it writes the variable before it starts the third worker, which adds to it each
// pass, and reads it only once it has waited for that worker. The start and the wait order
// every access to the variable, and the string is used under the lock: nothing races.
#include "workers.h"

std::uint32_t RACE_THREAD_CALL thread3(void* sharedString);

#include <iostream>
#include <string>

namespace {

const int passesPerWorker = 1;
const std::uint32_t worker1DelayMilliseconds = 10;
int handedOver = 0;  // by worker 2 before the start, by worker 3, by worker 2 after the wait

void append(std::string& shared, char const* text) {
  lockSharedString();
  shared += text;
  unlockSharedString();
}

void print(std::string const& shared) {
  lockSharedString();
  std::cout << shared.c_str();
  unlockSharedString();
}

}  // namespace

std::uint32_t RACE_THREAD_CALL thread1(void* sharedString) {
  sleepMilliseconds(worker1DelayMilliseconds);
  std::string& shared = *static_cast<std::string*>(sharedString);
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    append(shared, ", added by thread1");
  }
  return 0;
}

std::uint32_t RACE_THREAD_CALL thread3(void* sharedString) {
  std::string& shared = *static_cast<std::string*>(sharedString);
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    ++handedOver;
    append(shared, ", added by thread3");
  }
  return 0;
}

std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {
  std::string& shared = *static_cast<std::string*>(sharedString);
  handedOver = 1;
  std::string failure;
  ThreadHandle third = startThread(thread3, sharedString, failure);
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    append(shared, ", added by thread2");
  }
  waitForThreads(&third, 1);
  releaseThread(third);
  if (handedOver == 1 + passesPerWorker) {
    print(shared);
  }
  return 0;
}
