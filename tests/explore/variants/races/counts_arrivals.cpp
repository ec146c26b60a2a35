// Each worker counts itself in, in a variable of the file's own that it reads and writes
// without the lock, and prints whether it came first; it appends to the string under the lock.
#include <iostream>
#include <string>

#include "workers.h"

namespace {

const int passesPerWorker = 1;
const std::uint32_t worker1DelayMilliseconds = 10;
int arrivals = 0;  // both workers add 1 to it, unlocked

void append(std::string& shared, char const* text) {
  lockSharedString();
  shared += text;
  unlockSharedString();
}

std::uint32_t work(std::string& shared, char const* firstText, char const* laterText,
                   char const* additionText) {
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    int const place = ++arrivals;
    std::cout << (place == 1 ? firstText : laterText);
    append(shared, additionText);
  }
  return 0;
}

}  // namespace

std::uint32_t RACE_THREAD_CALL thread1(void* sharedString) {
  sleepMilliseconds(worker1DelayMilliseconds);
  return work(*static_cast<std::string*>(sharedString), "\nthread1 came first",
              "\nthread1 came later", ", added by thread1");
}

std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {
  return work(*static_cast<std::string*>(sharedString), "\nthread2 came first",
              "\nthread2 came later", ", added by thread2");
}
