#include "explore/workers/source_lines.h"

#include <sstream>

#include "common/run/run_program.h"
#include "explore/workers/build_settings.h"

using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace race_worker_build {

SourceLines::SourceLines(std::string library, std::string source, std::string copy)
    : library_(std::move(library)), source_(std::move(source)), copy_(std::move(copy)) {}

namespace {

std::string hex(std::uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// "/path/file.cpp:30" or "/path/file.cpp:30 (discriminator 2)"; the path may hold blanks and
// colons of its own.
SourcePlace placeFrom(std::string const& function, std::string const& where) {
  SourcePlace place;
  place.function = function;
  std::string::size_type const note = where.rfind(" (discriminator ");
  std::string::size_type const colon =
      where.rfind(':', note == std::string::npos ? std::string::npos : note);
  place.file = where.substr(0, colon);
  if (colon != std::string::npos) {
    place.line = std::atoi(where.c_str() + colon + 1);
  }
  return place;
}

}  // namespace

// One run of addr2line for all the addresses not known yet: its output gives each address
// (-a), then a function and a place for it and for each call inlined there (-f -i).
void SourceLines::learn(std::vector<std::uint64_t> const& addresses) {
  std::vector<std::string> arguments{
      buildSettings().addressToLine, "-a", "-f", "-i", "-C", "-e", library_};
  for (std::uint64_t address : addresses) {
    arguments.push_back(hex(address - 1));  // the call, before the return address
    // Makes an empty entry, so an address that addr2line says nothing about is not asked for
    // again. The caller holds mutex_.
    known_[address];
  }
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  ProgramRun const run = runProgram(arguments, options);
  std::istringstream lines(run.standardOutput);
  std::string line;
  std::size_t next = 0;
  std::vector<SourcePlace>* places = nullptr;
  while (std::getline(lines, line)) {
    if (line.compare(0, 2, "0x") == 0) {
      // Answers are matched to addresses by their order, not by the number printed, which is one
      // less than the key.
      places = next < addresses.size() ? &known_[addresses[next++]] : nullptr;
      continue;
    }
    std::string where;
    if (places != nullptr && std::getline(lines, where)) {
      places->push_back(placeFrom(line, where));
    }
  }
}

std::vector<SourcePlace> SourceLines::placesOf(std::vector<std::uint64_t> const& frames) {
  std::lock_guard<std::mutex> const lock(mutex_);
  std::vector<std::uint64_t> unknown;
  for (std::uint64_t address : frames) {
    if (known_.count(address) == 0) {
      unknown.push_back(address);
    }
  }
  if (!unknown.empty()) {
    learn(unknown);
  }
  std::vector<SourcePlace> places;
  for (std::uint64_t address : frames) {
    std::vector<SourcePlace> const& here = known_[address];
    places.insert(places.end(), here.begin(), here.end());
  }
  return places;
}

SourcePlace SourceLines::workerPlaceOf(std::vector<std::uint64_t> const& frames) {
  for (SourcePlace const& place : placesOf(frames)) {
    if ((place.file == source_ || place.file == copy_) && place.line > 0) {
      return place;
    }
  }
  return SourcePlace();
}

}  // namespace race_worker_build
