// The keeper: a process of its own between the runner and the program it runs, a subreaper
// for everything the program starts, so that no process of a run outlives the run, even one
// that left the program's process group. It is forked from a caller that may have other
// threads, so everything it does is async-signal-safe.
#ifndef RACE_DEMO_PROCESS_KEEPER_H
#define RACE_DEMO_PROCESS_KEEPER_H

#include <sys/types.h>

namespace run_program {

struct KeeperSetup {
  char* const* argv;
  char* const* envp;
  long stackLimitBytes;         // 0: inherited
  long addressSpaceLimitBytes;  // 0: inherited
  int input;                    // the program's standard input
  int output;                   // its standard output, or -1 for a closed one
  int error;                    // its standard error
  int stop;                     // read end of a pipe: readable or closed means end the run at once
  int report;                   // write end of the pipe that the KeeperReport goes to
  bool endWhatItLeaves;         // false: the program's orphans are left alone
};

// What the keeper writes, in one write, when the run is over and every process of it has
// ended.
struct KeeperReport {
  int startError;   // errno of a failed fork, or 0
  int waitStatus;   // the program's, as waitpid gives it
  int leftRunning;  // processes still running when the program ended, ended since
  int stopped;      // 1 when the stop pipe ended the run
  int listError;    // errno when the keeper could not list its children, or 0
};

[[noreturn]] void becomeKeeper(KeeperSetup const& setup);

}  // namespace run_program

#endif
