// No lock at all: the data races that race-demo's lock prevents
// race-demo's own workers with every lockSharedString() and unlockSharedString() taken out.
// race-demo takes the lock around each single operation on the string because, without it,
// two workers can touch the std::string at once, one of them writing: a data race. In C++ that
// is undefined behaviour, so the real program may print anything, or crash. Find the data
// races here. With the lock, race-demo still races in its logic: each worker lets go of the
// lock between reading the length and acting on it, so the other worker can change the string
// in between, and the decision is made on a stale length. Explore it with
//   race-explore --workers lessons/lock-none.cpp
#include <iostream>
#include <string>

#include "workers.h"

namespace {

const int passesPerWorker = 25;
const std::string::size_type printThreshold = 70;
const std::uint32_t worker1DelayMilliseconds = 10;

std::string::size_type lengthOf(std::string const& shared) {
  std::string::size_type length = shared.length();
  return length;
}

void replaceWith(std::string& shared, char const* text) { shared = text; }

void append(std::string& shared, char const* text) { shared += text; }

// One insertion; with no lock, the other worker may change the string while it is read.
void print(std::string const& shared) { std::cout << shared.c_str(); }

std::uint32_t work(std::string& shared, char const* creationText, char const* additionText) {
  if (lengthOf(shared) == 0) {
    replaceWith(shared, creationText);
  }
  for (int pass = 0; pass < passesPerWorker; ++pass) {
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
  return work(*static_cast<std::string*>(sharedString), "\nString created by thread2",
              ", added by thread2");
}
