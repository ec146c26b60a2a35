#include "worker_program.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> programsMade{0};
}

WorkerProgram::WorkerProgram(WorkerFile const& file)
    : id_(++programsMade),
      compiled_(compileWorkers(file)),
      tables_(new ProgramTables),
      lines_(new SourceLines(compiled_.library, compiled_.compiledPath)) {}

std::string WorkerProgram::placeOf(std::vector<std::uint64_t> const& frames) const {
  SourcePlace const place = lines_->workerPlaceOf(frames);
  return place.line > 0 ? "at line " + std::to_string(place.line) : "";
}

int WorkerProgram::lineOf(std::vector<std::uint64_t> const& frames) const {
  return lines_->workerPlaceOf(frames).line;
}
