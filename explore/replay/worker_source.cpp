/*
 * Finds, in the workers' source text linked into the program, where the routines stand and which
 * line carries out each operation. The places are found by searching for fixed pieces of code, so
 * a change to those lines in src/workers.cpp must be matched here, or the search ends in
 * std::logic_error. The result is made once, on first use, and shared by later callers.
 */
#include "worker_source.h"

#include <cstddef>
#include <sstream>
#include <stdexcept>

extern "C" {
extern char const workers_source[];
extern std::size_t const workers_source_size;
}

namespace {

std::vector<std::string> linesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream split(text);
  std::string line;
  while (std::getline(split, line)) {
    lines.push_back(line);
  }
  return lines;
}

// A routine runs from the line that opens its definition to the first closing brace at the
// start of a line after it.
Routine findRoutine(std::vector<std::string> const& lines, std::string const& name,
                    std::string const& opening) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The opening must stand at the very start of the line, so indented calls do not match. The
    // closing line must be exactly "}", which passes over inner, indented braces.
    if (lines[i].compare(0, opening.size(), opening) == 0) {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (lines[j] == "}") {
          return Routine{name, static_cast<int>(i) + 1, static_cast<int>(j) + 1};
        }
      }
    }
  }
  throw std::logic_error("cannot find the routine " + name + " in src/workers.cpp");
}

// The first line from `after` on, within the routine, that holds `text`.
int lineHolding(std::vector<std::string> const& lines, Routine const& routine,
                std::string const& text, int after) {
  // Line numbers count from 1 and the list from 0, hence the step back by one below. The line
  // `after` itself is searched too.
  for (int line = std::max(after, routine.firstLine); line <= routine.lastLine; ++line) {
    if (lines[static_cast<std::size_t>(line) - 1].find(text) != std::string::npos) {
      return line;
    }
  }
  throw std::logic_error("cannot find \"" + text + "\" in " + routine.name + " in src/workers.cpp");
}

WorkerSource read() {
  WorkerSource source;
  source.file = "src/workers.cpp";
  source.lines = linesOf(std::string(workers_source, workers_source_size));
  Routine const work = findRoutine(source.lines, "work", "std::uint32_t work(");
  Routine const thread1 =
      findRoutine(source.lines, "thread1", "std::uint32_t RACE_THREAD_CALL thread1(");
  source.routines = {
      thread1, findRoutine(source.lines, "thread2", "std::uint32_t RACE_THREAD_CALL thread2("),
      work};
  int* const at = source.operationLines;
  at[static_cast<int>(Operation::sleep)] =
      lineHolding(source.lines, thread1, "sleepMilliseconds(", 0);
  // The searches build on one another, and their order matters: replaceWith(shared, creationText)
  // is sought twice, from the empty check on for the fill and from the print on for the reset.
  int const checkEmpty = lineHolding(source.lines, work, "lengthOf(shared) == 0", 0);
  int const fill = lineHolding(source.lines, work, "replaceWith(shared, creationText)", checkEmpty);
  int const read = lineHolding(source.lines, work, "lengthOf(shared) < printThreshold", fill);
  int const print = lineHolding(source.lines, work, "print(shared)", read);
  at[static_cast<int>(Operation::checkEmpty)] = checkEmpty;
  at[static_cast<int>(Operation::fill)] = fill;
  at[static_cast<int>(Operation::read)] = read;
  at[static_cast<int>(Operation::append)] =
      lineHolding(source.lines, work, "append(shared, additionText)", read);
  at[static_cast<int>(Operation::print)] = print;
  at[static_cast<int>(Operation::reset)] =
      lineHolding(source.lines, work, "replaceWith(shared, creationText)", print);
  at[static_cast<int>(Operation::done)] = lineHolding(source.lines, work, "return 0;", print);
  return source;
}

}  // namespace

char const* operationName(Operation operation) {
  // Indexed by the value of Operation, so the names must keep the order of its enumerators.
  static char const* const names[operationCount] = {"sleep",  "check-empty", "fill",  "read",
                                                    "append", "print",       "reset", "done"};
  return names[static_cast<int>(operation)];
}

WorkerSource const& workerSource() {
  static WorkerSource const source = read();
  return source;
}
