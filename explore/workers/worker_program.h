// A worker file ready to explore: built (worker_build.h), with the numbers its simulations
// share and the lines of its code. One for each file, shared by every simulation of it.
#ifndef RACE_EXPLORE_WORKER_PROGRAM_H
#define RACE_EXPLORE_WORKER_PROGRAM_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "explore/simulation/simulation.h"
#include "explore/workers/source_lines.h"
#include "explore/workers/worker_build.h"

namespace race_worker_build {

class WorkerProgram : public race_simulation::SimulatedProgram {
 public:
  // Builds the file, or finds it built; throws Refusal and BuildInterrupted as
  // compileWorkers does.
  explicit WorkerProgram(WorkerFile const& file);

  WorkerFile const& file() const { return compiled_.file; }
  // A number no other WorkerProgram of this process has, for what is kept for each program.
  std::uint64_t id() const { return id_; }
  CompiledWorkers const& compiled() const { return compiled_; }
  SourceLines& lines() const { return *lines_; }
  // race-demo, race-demo-noisy or race-demo-gated built from this file.
  std::string realProgram(RealProgram program) const { return realProgramOf(compiled_, program); }

  // Told by an exploration of the file: every access its workers made to shared memory was
  // made holding the lock, so no data race can happen and a replay need not look for one.
  void learnEveryAccessLocked(bool locked) const { everyAccessLocked_ = locked ? 1 : 0; }
  bool knownFreeOfDataRaces() const { return everyAccessLocked_ == 1; }

  std::string const& libraryPath() const override { return compiled_.library; }
  race_simulation::ProgramTables& tables() const override { return *tables_; }
  std::string placeOf(std::vector<std::uint64_t> const& frames) const override;
  int lineOf(std::vector<std::uint64_t> const& frames) const override;
  std::uint8_t deadRegistersAt(std::uint64_t address) const override;

 private:
  std::uint64_t id_;
  CompiledWorkers compiled_;
  std::unique_ptr<race_simulation::ProgramTables> tables_;
  std::unique_ptr<SourceLines> lines_;
  std::unordered_map<std::uint64_t, std::uint8_t> deadRegisters_;  // by return address
  mutable std::atomic<int> everyAccessLocked_{-1};                 // -1: not known yet
};

}  // namespace race_worker_build

#endif
