// A worker file built for race-explore, with the compiler and flags race-explore was built
// with, against the project's own headers: the library that simulations load, and on demand
// the real programs from the same file. Builds are kept in the cache (build_cache.h) and
// made again only when the file, a header it includes or race-explore's build changes.
#ifndef RACE_EXPLORE_WORKER_BUILD_H
#define RACE_EXPLORE_WORKER_BUILD_H

#include <string>

#include "build_settings.h"
#include "worker_file.h"

struct CompiledWorkers {
  WorkerFile file;
  std::string folder;        // the build's folder in the cache
  std::string library;       // the library simulations load
  std::string compiledPath;  // the source as the compiler was given it, as debug lines name it
  std::string warnings;      // what the compiler said of a file that compiled, when it built it
};

// Builds `file`, or finds it built. Throws Refusal, with the compiler's messages, when it
// does not compile or lacks thread1 or thread2.
CompiledWorkers compileWorkers(WorkerFile const& file);

// race-demo, race-demo-noisy or race-demo-gated built from the same file: its path.
std::string realProgramOf(CompiledWorkers const& compiled, RealProgram program);

#endif
