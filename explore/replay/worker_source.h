// The workers' own source, src/workers.cpp as it was built, and where in it each kind of step
// is made: what a learner reads beside a replay, the line each worker is at lit.
#ifndef RACE_EXPLORE_WORKER_SOURCE_H
#define RACE_EXPLORE_WORKER_SOURCE_H

#include <string>
#include <vector>

// A kind of step by the line of the routine that makes it. `done` stands for the end of the
// worker's routine, where it makes no more steps.
enum class Operation { sleep, checkEmpty, fill, read, append, print, reset, done };
const int operationCount = 8;

// "sleep", "check-empty", "fill", "read", "append", "print", "reset", "done".
char const* operationName(Operation operation);

struct Routine {
  std::string name;  // "thread1", "thread2", "work"
  int firstLine;     // from 1, as in the file
  int lastLine;
};

struct WorkerSource {
  std::string file;  // "src/workers.cpp"
  std::vector<std::string> lines;
  std::vector<Routine> routines;
  int operationLines[operationCount];  // the line of each Operation
};

// Read once from the embedded file; throws std::logic_error if the routines or a step's line
// cannot be found in it, which means the workers changed in a way this reading must follow.
WorkerSource const& workerSource();

#endif
