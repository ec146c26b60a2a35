// race-demo's driver as one callable entry for every program that runs race-demo's workers:
// race-demo's own main, its noisy and gated builds, and race-explore's simulation, which all
// start and wait for the workers through these very steps.
#ifndef RACE_DEMO_DRIVER_H
#define RACE_DEMO_DRIVER_H

#include <string>

// Starts worker 1 (thread1) and worker 2 (thread2) on `sharedString`, stopping at the first
// start that fails, then waits for every worker that started and releases it. Returns the
// number of the worker that could not start, with the system's reason in `failure`, or 0.
unsigned runWorkers(std::string& sharedString, std::string& failure);

// runWorkers under a name that does not depend on the compiler's mangling, for race-explore's
// simulation, which looks it up in the library it loads.
extern "C" unsigned race_run_workers(std::string* sharedString, std::string* failure);

// race-demo from its banner to its trailer; its messages begin with `programName`. Exit status
// 0 on a normal run, 1 when a worker could not start or standard output could not be written.
int raceDemo(char const* programName);

#endif
