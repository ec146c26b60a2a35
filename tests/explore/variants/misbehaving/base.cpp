// Two workers that each append under the lock; worker 2, on its second pass, does what the
// line marked MISBEHAVES says (the test puts each case there, at line 30).
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "workers.h"

namespace {

int deeper(int depth) {
  char volatile pad[512] = {};
  pad[0] = static_cast<char>(depth);
  return deeper(depth + 1) + pad[0];
}

int volatile after = 0;

// Not inlined, and with a store after the case, so that the line of what it does is told,
// not the line that calls it.
__attribute__((noinline)) void misbehave() {
  /* MISBEHAVES */
  after = 1;
}

std::uint32_t work(std::string& shared, char const* text, bool misbehaves) {
  for (int pass = 0; pass < 2; ++pass) {
    lockSharedString();
    shared += text;
    unlockSharedString();
    if (misbehaves && pass == 1) {
      misbehave();
    }
  }
  return 0;
}

}  // namespace

std::uint32_t RACE_THREAD_CALL thread1(void* sharedString) {
  return work(*static_cast<std::string*>(sharedString), "1", false);
}

std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {
  return work(*static_cast<std::string*>(sharedString), "2", true);
}
