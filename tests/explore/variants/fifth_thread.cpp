// Worker 2 starts three more workers, one more than race-explore follows: refused.
#include "workers.h"

namespace {
// Returns at once without using its argument or the lock, so a null argument will do.
std::uint32_t RACE_THREAD_CALL idle(void*) { return 0; }
}  // namespace

#include <iostream>
#include <string>

namespace {

const int passesPerWorker = 25;
const std::string::size_type printThreshold = 70;
const std::uint32_t worker1DelayMilliseconds = 10;

// The length is copied under the lock but used after its release, so the string may have changed
// before the caller acts on it.
std::string::size_type lengthOf(std::string const& shared) {
  lockSharedString();
  std::string::size_type length = shared.length();
  unlockSharedString();
  return length;
}

void replaceWith(std::string& shared, char const* text) {
  lockSharedString();
  shared = text;
  unlockSharedString();
}

void append(std::string& shared, char const* text) {
  lockSharedString();
  shared += text;
  unlockSharedString();
}

// One insertion under the lock, so that two printed blocks never mix.
void print(std::string const& shared) {
  lockSharedString();
  std::cout << shared.c_str();
  unlockSharedString();
}

std::uint32_t work(std::string& shared, char const* creationText, char const* additionText) {
  if (lengthOf(shared) == 0) {
    replaceWith(shared, creationText);
  }
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    // A heading is 26 characters and an addition 18, so one worker alone goes 26, 44, 62, 80 and
    // prints at 80. If both workers read 62 before either appends, the string reaches 98.
    if (lengthOf(shared) < printThreshold) {
      append(shared, additionText);
    } else {
      print(shared);
      replaceWith(shared, creationText);
    }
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
  std::string failure;
  ThreadHandle more[3];
  for (ThreadHandle& handle : more) {
    handle = startThread(idle, nullptr, failure);  // workers 3, 4 and a fifth
  }
  // Worker 2 touches the shared string only after this wait for its three threads.
  waitForThreads(more, 3);
  return work(*static_cast<std::string*>(sharedString), "\nString created by thread2",
              ", added by thread2");
}
