// Runs a program as a child process and collects what it wrote and how it ended, with the
// standard output and resource limits that a test or race-explore asks for.
#ifndef RACE_DEMO_RUN_PROGRAM_H
#define RACE_DEMO_RUN_PROGRAM_H

#include <string>
#include <utility>
#include <vector>

enum class StandardOutput { captured, closed, deviceFull };

struct RunOptions {
  StandardOutput standardOutput = StandardOutput::captured;
  long stackLimitBytes = 0;                                      // 0: inherited
  long addressSpaceLimitBytes = 0;                               // 0: inherited
  std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
};

struct ProgramRun {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string standardOutput;
  std::string standardError;

  // "exit status 1" or "signal 11", for failure messages.
  std::string howItEnded() const;
};

ProgramRun runProgram(std::vector<std::string> const& arguments, RunOptions const& options = {});

#endif
