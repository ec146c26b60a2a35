// fork a keeper (process_keeper.h), which forks and executes the program, and read the
// program's output from pipes as it comes, so that neither stream can stall the child and a
// limit can end a run that writes too much. Everything the keeper needs is made before the
// fork: a caller with other threads may hold the allocator's lock at that moment.
#include "common/run/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include "common/run/process_keeper.h"

extern char** environ;

namespace run_program {

namespace {

// A descriptor closed on every path out of the runner, or earlier on demand.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor const&) = delete;
  Descriptor& operator=(Descriptor const&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
  // The caller's end is read as data comes, never waited on.
  bool open(bool readWithoutWaiting = false) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      return false;
    }
    read.reset(ends[0]);
    write.reset(ends[1]);
    return !readWithoutWaiting || fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0;
  }
};

std::string systemError(char const* what, int error = errno) {
  return std::string(what) + ": " + std::strerror(error);
}

// What the child's environment and argument vector hold, as exec takes them.
struct ExecArguments {
  std::vector<std::string> environmentText;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecArguments(std::vector<std::string> const& arguments, RunOptions const& options) {
    for (auto const& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!overridden(*variable, options)) {
        environmentText.emplace_back(*variable);
      }
    }
    for (auto const& variable : options.environment) {
      environmentText.push_back(variable.first + "=" + variable.second);
    }
    for (std::string& variable : environmentText) {
      envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
  }

  static bool overridden(char const* variable, RunOptions const& options) {
    for (auto const& setting : options.environment) {
      std::string const& name = setting.first;
      if (std::strncmp(variable, name.c_str(), name.size()) == 0 && variable[name.size()] == '=') {
        return true;
      }
    }
    return false;
  }
};

// A parent that ignores SIGCHLD has its children reaped by the kernel, and waitpid can then
// never tell how one ended.
void restoreDefaultChildSignal() {
  struct sigaction current {};
  if (sigaction(SIGCHLD, nullptr, &current) == 0 &&
      (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0)) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGCHLD, &standard, nullptr);
  }
}

std::string secondsText(std::chrono::milliseconds duration) {
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000 << " s";
  return text.str();
}

// One of the program's output streams, read as it comes and kept up to a limit.
struct Stream {
  int fd;
  std::string& text;
  std::size_t limit;  // 0: none
  bool over = false;

  // Reads what is there; false at its end.
  bool readAvailable() {
    char buffer[65536];
    for (;;) {
      ssize_t const n = read(fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) {
        return n < 0 && errno == EAGAIN;
      }
      if (n > 0) {
        keep(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  void keep(char const* bytes, std::size_t size) {
    if (over) {
      return;
    }
    if (limit != 0 && text.size() + size > limit) {
      text.append(bytes, limit - text.size());
      over = true;
    } else {
      text.append(bytes, size);
    }
  }
};

// Reads the program's output until the keeper reports, ending the run early on the time
// limit, the output limit or a cancellation.
class Collector {
 public:
  Collector(RunOptions const& options, ProgramRun& run, Descriptor& stop, int output, int error)
      : options_(options),
        run_(run),
        stop_(stop),
        output_{output, run.standardOutput, options.outputLimitBytes},
        error_{error, run.standardError, options.errorLimitBytes} {}

  bool collect(int reportFd, KeeperReport& report) {
    auto const deadline = std::chrono::steady_clock::now() + options_.timeout;
    pollfd watched[] = {{output_.fd, POLLIN, 0},
                        {error_.fd, POLLIN, 0},
                        {reportFd, POLLIN, 0},
                        {options_.cancelDescriptor, POLLIN, 0}};
    for (;;) {
      int const ready = poll(watched, 4, waitMilliseconds(deadline));
      if (ready < 0 && errno != EINTR) {
        return false;
      }
      if (ready == 0) {
        end("timed out after " + secondsText(options_.timeout));
        run_.timedOut = true;
      }
      readStream(watched[0], output_);
      readStream(watched[1], error_);
      if (output_.over && !run_.outputExceeded) {
        run_.outputExceeded = true;
        run_.standardOutput.clear();
        run_.standardOutput.shrink_to_fit();
        end("printed more than " + std::to_string(options_.outputLimitBytes) + " bytes");
      }
      if ((watched[3].revents & POLLIN) != 0 && !run_.cancelled) {
        run_.cancelled = true;
        watched[3].fd = -1;
        end("interrupted");
      }
      if (watched[2].revents != 0) {
        return readReport(reportFd, report);
      }
    }
  }

 private:
  RunOptions const& options_;
  ProgramRun& run_;
  Descriptor& stop_;
  Stream output_;
  Stream error_;

  int waitMilliseconds(std::chrono::steady_clock::time_point deadline) const {
    if (options_.timeout.count() <= 0 || !stop_.valid()) {
      return -1;
    }
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
  }
  void readStream(pollfd& watched, Stream& stream) {
    if (watched.revents != 0 && !stream.readAvailable()) {
      watched.fd = -1;
    }
  }
  // The first reason is the one reported; closing the stop pipe tells the keeper.
  void end(std::string const& why) {
    if (stop_.valid()) {
      run_.failure = why;
      stop_.reset();
    }
  }
  // Once the keeper reports, every process of the run has ended and what it wrote is in the
  // pipes, to be read to the end; another keeper may still hold a write end for a moment.
  bool readReport(int reportFd, KeeperReport& report) {
    ssize_t n;
    while ((n = read(reportFd, &report, sizeof report)) < 0 && errno == EINTR) {
    }
    for (Stream* stream : {&output_, &error_}) {
      if (stream->fd >= 0) {
        stream->readAvailable();
      }
    }
    run_.errorTruncated = error_.over;
    return n == sizeof report;
  }
};

void readReportInto(KeeperReport const& report, ProgramRun& run) {
  if (report.startError != 0) {
    run.failure = systemError("cannot start the program", report.startError);
  } else if (report.listError != 0) {
    run.failure = systemError("cannot end the processes the program started", report.listError);
  } else if (report.stopped == 0) {
    int const status = report.waitStatus;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.leftRunning = report.leftRunning;
  }
}

}  // namespace

std::string ProgramRun::howItEnded() const {
  if (!failure.empty()) {
    return failure;
  }
  std::string const left = leftRunning == 0
                               ? ""
                               : "left " + std::to_string(leftRunning) +
                                     (leftRunning == 1 ? " process" : " processes") + " running";
  if (exitStatus == 0 && leftRunning != 0) {
    return left;
  }
  std::string const ended = signal != 0 ? "signal " + std::to_string(signal)
                                        : "exit status " + std::to_string(exitStatus);
  return left.empty() ? ended : ended + "; " + left;
}

ProgramRun runProgram(std::vector<std::string> const& arguments, RunOptions const& options) {
  ProgramRun run;
  bool const captured = options.standardOutput == StandardOutput::captured;
  Pipe output, error, stop, report;
  Descriptor const input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Descriptor const full(options.standardOutput == StandardOutput::deviceFull
                            ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                            : -1);
  if ((captured && !output.open(true)) || !error.open(true) || !stop.open() || !report.open() ||
      !input.valid() || (options.standardOutput == StandardOutput::deviceFull && !full.valid())) {
    run.failure = systemError("cannot set up the program's standard streams");
    return run;
  }
  ExecArguments const exec(arguments, options);
  KeeperSetup const setup{exec.argv.data(),
                          exec.envp.data(),
                          options.stackLimitBytes,
                          options.addressSpaceLimitBytes,
                          input.get(),
                          captured ? output.write.get() : full.get(),
                          error.write.get(),
                          stop.read.get(),
                          report.write.get(),
                          options.endWhatItLeaves};
  restoreDefaultChildSignal();
  pid_t const keeper = fork();
  if (keeper < 0) {
    run.failure = systemError("cannot start the program");
    return run;
  }
  if (keeper == 0) {
    becomeKeeper(setup);
  }
  for (Descriptor* childEnd : {&output.write, &error.write, &stop.read, &report.write}) {
    childEnd->reset();
  }
  KeeperReport ended{};
  Collector collector(options, run, stop.write, captured ? output.read.get() : -1,
                      error.read.get());
  bool const reported = collector.collect(report.read.get(), ended);
  stop.write.reset();  // should the collector have failed, the keeper ends the run
  int status = 0;
  while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
  }
  if (!reported) {
    run.failure = "the program's keeper ended without a report (" +
                  (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                       : "exit status " + std::to_string(WEXITSTATUS(status))) +
                  ")";
  } else if (run.failure.empty()) {
    readReportInto(ended, run);
  }
  return run;
}

}  // namespace run_program
