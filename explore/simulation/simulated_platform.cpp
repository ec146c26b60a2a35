// The platform layer on the simulation: threads are fibers of the running Simulation, the
// wait runs its scheduler, and the sleep and the lock are the steps at which it chooses who
// goes next. Nothing here blocks or takes time.
#include "platform.h"
#include "simulation.h"

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string&) {
  return Simulation::running()->startThread(routine, argument);
}

void waitForThreads(ThreadHandle const*, unsigned) { Simulation::running()->waitForAll(); }

void releaseThread(ThreadHandle) {}

void sleepMilliseconds(std::uint32_t) { Simulation::running()->sleep(); }

void lockSharedString() { Simulation::running()->beforeOperation(); }

void unlockSharedString() { Simulation::running()->afterOperation(); }
