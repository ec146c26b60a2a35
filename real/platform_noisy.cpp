// The platform layer of race-demo-noisy: real std::threads, as on POSIX, with noise at each
// call the workers make, so that their passes overlap as a loaded machine might make them.
// At each acquisition of the string's lock a worker goes on at once, yields, or sleeps a few
// microseconds; worker 1's sleep lasts a random part of what it asks for, sometimes nothing
// (with the whole 10 ms, worker 2 is done before worker 1 begins, whatever else the noise
// does). Each worker draws from a generator of its own, seeded from the run's seed and its
// start order: a seed repeats the noise, though not what the operating system does with it.
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "real/noise.h"
#include "src/platform.h"
#include "src/std_thread_handles.h"

using real_programs::seedNoise;

namespace {

std::mutex sharedStringMutex;
std::uint64_t runSeed = 0;
unsigned threadsStarted = 0;  // only the main thread starts threads
thread_local std::mt19937_64 generator;

// SplitMix64: a seed for each worker that shares no stream with the other's.
std::uint64_t workerSeed(std::uint64_t seed, unsigned worker) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (worker + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

unsigned below(unsigned bound) {
  return std::uniform_int_distribution<unsigned>(0, bound - 1)(generator);
}

void jitter() {
  unsigned const kind = below(8);
  if (kind < 4) {
    return;  // on at once
  }
  if (kind < 6) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(1 + below(40)));
}

}  // namespace

void real_programs::seedNoise(std::uint64_t seed) { runSeed = seed; }

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string& failure) {
  std::uint64_t const seed = workerSeed(runSeed, threadsStarted++);
  return startStdThread(
      [routine, argument, seed] {
        generator.seed(seed);
        routine(argument);
      },
      failure);
}

void waitForThreads(ThreadHandle const* handles, unsigned count) { joinStdThreads(handles, count); }

void releaseThread(ThreadHandle handle) { deleteStdThread(handle); }

void sleepMilliseconds(std::uint32_t milliseconds) {
  if (below(4) == 0) {
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(below(milliseconds * 1000 + 1)));
}

void lockSharedString() {
  jitter();
  sharedStringMutex.lock();
}

void unlockSharedString() { sharedStringMutex.unlock(); }
