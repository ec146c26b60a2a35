// A worker file built for race-explore, with the compiler and flags race-explore was built
// with, against the project's own headers: the library that simulations load, and on demand
// the real programs from the same file. Builds are kept in the cache (build_cache.h) and
// made again only when the file, a header it includes or race-explore's build changes, or
// when a kept build is found damaged. What is compiled is a copy of the text the file was
// read with, never the file read again; its debug lines and the compiler's messages name the
// file itself.
#ifndef RACE_EXPLORE_WORKER_BUILD_H
#define RACE_EXPLORE_WORKER_BUILD_H

#include <functional>
#include <string>

#include "explore/workers/build_settings.h"
#include "explore/workers/worker_file.h"

namespace race_worker_build {

struct CompiledWorkers {
  WorkerFile file;
  std::string folder;        // the build's folder in the cache
  std::string library;       // the library simulations load
  std::string compiledPath;  // the source as its debug lines name it
  std::string copyPath;      // the copy that was compiled, which some debug lines name
  std::string warnings;      // what the compiler said of a file that compiled, when it built it
};

// Builds `file`, or finds it built. Throws Refusal, with the compiler's messages, when it
// does not compile or lacks thread1 or thread2; BuildInterrupted once builds are interrupted
// (build_interruption.h).
CompiledWorkers compileWorkers(WorkerFile const& file);

// race-demo, race-demo-noisy or race-demo-gated built from the same file: its path. Throws as
// compileWorkers does.
std::string realProgramOf(CompiledWorkers const& compiled, RealProgram program);

// The points of a build at which a test may step in, to change files or hold a build back
// in an order that timing alone would rarely give.
enum class BuildPoint {
  copyWritten,  // the file's text is in the build's folder; nothing is compiled yet
  compiled,     // the library is linked; what the compile read is not digested yet
  recorded,     // the build is whole and recorded, and not yet put in place
};

// Called at each of those points of every build from now on; an empty one for none.
void setBuildHook(std::function<void(BuildPoint)> hook);

}  // namespace race_worker_build

#endif
