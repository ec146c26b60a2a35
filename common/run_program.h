// Runs a program as a child process and collects what it wrote and how it ended, with the
// standard output, time limit and resource limits that a test or race-explore asks for.
#ifndef RACE_DEMO_RUN_PROGRAM_H
#define RACE_DEMO_RUN_PROGRAM_H

#include <chrono>
#include <string>
#include <utility>
#include <vector>

enum class StandardOutput { captured, closed, deviceFull };

struct RunOptions {
  StandardOutput standardOutput = StandardOutput::captured;
  long stackLimitBytes = 0;                                      // 0: inherited
  long addressSpaceLimitBytes = 0;                               // 0: inherited
  std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
  // After this long the child's whole process group is killed; zero: no limit.
  std::chrono::milliseconds timeout{0};
};

struct ProgramRun {
  int exitStatus = -1;  // -1 when it did not exit by itself
  int signal = 0;
  bool timedOut = false;
  std::string failure;  // why the child could not be started or waited for, if so
  std::string standardOutput;
  std::string standardError;

  // Exited by itself with status 0.
  bool succeeded() const { return exitStatus == 0; }
  // "exit status 1", "signal 11", "timed out after 10 s" or the failure, for messages.
  std::string howItEnded() const;
};

// The child gets /dev/null as standard input, a process group of its own and the default
// disposition of SIGCHLD; no descriptor of the caller's but those it already leaves open on
// exec. It never throws for a child that cannot be run: `failure` says why.
ProgramRun runProgram(std::vector<std::string> const& arguments, RunOptions const& options = {});

#endif
