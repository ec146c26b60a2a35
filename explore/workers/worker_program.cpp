#include "explore/workers/worker_program.h"

#include <atomic>
#include <initializer_list>
#include <string_view>

#include "common/run/run_program.h"
#include "explore/simulation/register_liveness.h"
#include "explore/workers/build_interruption.h"
#include "explore/workers/build_settings.h"

using race_simulation::ProgramTables;
namespace liveness = race_simulation::liveness;
using run_program::ProgramRun;
using run_program::RunOptions;

namespace race_worker_build {

namespace {

std::atomic<std::uint64_t> programsMade{0};

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool startsWithOneOf(std::string_view name, std::initializer_list<std::string_view> starts) {
  for (std::string_view start : starts) {
    if (startsWith(name, start)) {
      return true;
    }
  }
  return false;
}

// The calls in which a worker may be suspended, whose return addresses points hold.
bool maySuspend(std::string_view name) {
  return startsWithOneOf(name, {"lockSharedString(", "unlockSharedString(", "sleepMilliseconds(",
                                "waitForThreads(", "startThread(", "race_print_point"});
}

// The functions a worker library calls that return where they were called and never throw:
// those, the platform's other calls and the access hooks (the hook of a throw excepted).
bool returnsPlainly(std::string_view name) {
  return maySuspend(name) ||
         startsWithOneOf(name, {"releaseThread(", "race_print_ends_step", "__wrap___tsan_",
                                "__wrap_mem", "__wrap_strlen"});
}

// Every register counts as read where the disassembly cannot be had: more states, the same
// catalogue. Reading it is the last step of the build of `building`.
std::unordered_map<std::uint64_t, std::uint8_t> deadRegistersIn(std::string const& library,
                                                                std::string const& building) {
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  ProgramRun const run =
      runBuildStep({buildSettings().disassembler, "-d", "-w", "-C", library}, options, building);
  return run.succeeded() ? liveness::deadAfterCalls(run.standardOutput, returnsPlainly, maySuspend)
                         : std::unordered_map<std::uint64_t, std::uint8_t>{};
}

}  // namespace

WorkerProgram::WorkerProgram(WorkerFile const& file)
    : id_(++programsMade),
      compiled_(compileWorkers(file)),
      tables_(new ProgramTables),
      lines_(new SourceLines(compiled_.library, compiled_.compiledPath, compiled_.copyPath)),
      deadRegisters_(deadRegistersIn(compiled_.library, compiled_.file.name)) {}

std::uint8_t WorkerProgram::deadRegistersAt(std::uint64_t address) const {
  auto const found = deadRegisters_.find(address);
  return found == deadRegisters_.end() ? 0 : found->second;
}

std::string WorkerProgram::placeOf(std::vector<std::uint64_t> const& frames) const {
  SourcePlace const place = lines_->workerPlaceOf(frames);
  return place.line > 0 ? "at line " + std::to_string(place.line) : "";
}

int WorkerProgram::lineOf(std::vector<std::uint64_t> const& frames) const {
  return lines_->workerPlaceOf(frames).line;
}

}  // namespace race_worker_build
