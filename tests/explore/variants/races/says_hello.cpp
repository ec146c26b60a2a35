// Workers that make no platform call at all: each prints a greeting of its own and ends. They
// share nothing, so nothing races, and what they print is printed all the same.
#include <iostream>

#include "workers.h"

namespace {

const int passesPerWorker = 1;

}  // namespace

std::uint32_t RACE_THREAD_CALL thread1(void*) {
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    std::cout << "\nhello from thread1";
  }
  return 0;
}

std::uint32_t RACE_THREAD_CALL thread2(void*) {
  for (int pass = 0; pass < passesPerWorker; ++pass) {
    std::cout << "\nhello from thread2";
  }
  return 0;
}
