// Runs a program as a child process and collects what it wrote and how it ended, with the
// standard output, time limit, output limits and resource limits that a test or
// race-explore asks for. No process that the program starts outlives its run.
#ifndef RACE_DEMO_RUN_PROGRAM_H
#define RACE_DEMO_RUN_PROGRAM_H

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace run_program {

enum class StandardOutput { captured, closed, deviceFull };

struct RunOptions {
  StandardOutput standardOutput = StandardOutput::captured;
  long stackLimitBytes = 0;                                      // 0: inherited
  long addressSpaceLimitBytes = 0;                               // 0: inherited
  std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
  // After this long the run is ended, every process of it killed; zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Standard output beyond this ends the run and what it wrote is dropped; 0: no limit.
  std::size_t outputLimitBytes = 0;
  // Only the start of standard error is kept, this much; the rest is read and dropped.
  std::size_t errorLimitBytes = 0;  // 0: all of it
  // Readable (see Cancellation) when the run is to end at once; -1: none.
  int cancelDescriptor = -1;
  // False for a program that starts a server meant to outlive it and be shared by later
  // runs (Wine's): what it leaves running is then left alone and not counted.
  bool endWhatItLeaves = true;
};

struct ProgramRun {
  int exitStatus = -1;  // -1 when it did not exit by itself
  int signal = 0;
  bool timedOut = false;
  bool outputExceeded = false;  // wrote more than outputLimitBytes
  bool errorTruncated = false;  // standard error holds only its first errorLimitBytes
  bool cancelled = false;
  int leftRunning = 0;  // processes of the run still running when the program ended
  // Why the child could not be run, waited for or cleaned up after, or why it was ended.
  std::string failure;
  std::string standardOutput;
  std::string standardError;

  // Exited by itself with status 0 and left nothing running.
  bool succeeded() const { return exitStatus == 0 && leftRunning == 0 && failure.empty(); }
  // "exit status 1", "signal 11", "timed out after 10 s", "left 2 processes running" or
  // the failure, for messages.
  std::string howItEnded() const;
};

// The child gets /dev/null as standard input, a process group of its own and the default
// disposition of SIGCHLD; no descriptor of the caller's but those it already leaves open on
// exec. Whatever it leaves running when it ends, in any group or session, is killed and
// counted in `leftRunning`. It never throws for a child that cannot be run: `failure` says
// why.
ProgramRun runProgram(std::vector<std::string> const& arguments, RunOptions const& options = {});

}  // namespace run_program

#endif
