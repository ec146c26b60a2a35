// A worker file as race-explore explores it: one of the same shape as race-demo's
// src/workers.cpp, which includes workers.h, defines thread1 and thread2 and reaches the
// shared string, threads, the lock, sleep and output only through platform.h and std::cout.
#ifndef RACE_EXPLORE_WORKER_FILE_H
#define RACE_EXPLORE_WORKER_FILE_H

#include <cstddef>
#include <string>

namespace race_worker_build {

struct WorkerFile {
  std::string name;    // as messages and the page show it: "src/workers.cpp", or the path given
  std::string path;    // where the compiler finds it; empty for race-demo's own, kept inside
  std::string source;  // its text
};

// race-demo's own workers, src/workers.cpp as race-explore was built with it.
WorkerFile raceDemoWorkers();

// The most a worker file may hold: 1 MiB.
extern std::size_t const maxWorkerFileBytes;

// The file at `path`, which must be a regular file (once links are followed), neither empty
// nor larger than maxWorkerFileBytes; throws Refusal, saying which it is not, otherwise.
WorkerFile workerFileAt(std::string const& path);

}  // namespace race_worker_build

#endif
