// fork and exec with the child's output in unlinked temporary files, so that neither stream
// can fill a pipe and stall the child.
#include "run_program.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

void limit(int resource, long bytes) {
  if (bytes != 0) {
    rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(resource, &value) != 0) {
      _exit(125);
    }
  }
}

void setUpStandardOutput(StandardOutput kind, int capturedOutput) {
  if (kind == StandardOutput::captured) {
    dup2(capturedOutput, 1);
  } else if (kind == StandardOutput::closed) {
    close(1);
  } else {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) {
      _exit(125);
    }
  }
}

[[noreturn]] void becomeChild(std::vector<std::string> const& arguments, RunOptions const& options,
                              int outputFd, int errorFd) {
  setUpStandardOutput(options.standardOutput, outputFd);
  dup2(errorFd, 2);
  for (auto const& variable : options.environment) {
    setenv(variable.first.c_str(), variable.second.c_str(), 1);
  }
  limit(RLIMIT_STACK, options.stackLimitBytes);
  limit(RLIMIT_AS, options.addressSpaceLimitBytes);
  std::vector<char*> argv;
  for (auto const& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

std::string ProgramRun::howItEnded() const {
  return signal != 0 ? "signal " + std::to_string(signal)
                     : "exit status " + std::to_string(exitStatus);
}

ProgramRun runProgram(std::vector<std::string> const& arguments, RunOptions const& options) {
  std::FILE* output = std::tmpfile();
  std::FILE* error = std::tmpfile();
  if (output == nullptr || error == nullptr) {
    throw std::runtime_error("cannot make temporary files for a child's output");
  }
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("cannot fork");
  }
  if (child == 0) {
    becomeChild(arguments, options, fileno(output), fileno(error));
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ProgramRun run;
  if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  } else {
    run.exitStatus = WEXITSTATUS(status);
  }
  run.standardOutput = readAll(output);
  run.standardError = readAll(error);
  return run;
}
