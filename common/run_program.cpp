// fork and exec with the child's output in unlinked temporary files, so that neither stream
// can fill a pipe and stall the child. Everything the child needs is made before the fork: a
// caller with other threads may hold the allocator's lock at that moment.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

// A descriptor closed on every path out of the runner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Descriptor(Descriptor const&) = delete;
  Descriptor& operator=(Descriptor const&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string systemError(char const* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

int temporaryFile() {
  char const* directory = std::getenv("TMPDIR");
  std::string path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                     "/race-run-XXXXXX";
  int const fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd >= 0) {
    unlink(path.c_str());
  }
  return fd;
}

std::string readAll(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) != 0) {
    return text;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return text;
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

struct ChildDescriptors {
  int input;   // /dev/null
  int output;  // captured output, /dev/full, or -1 for a closed standard output
  int error;
};

void limit(int resource, long bytes) {
  if (bytes != 0) {
    rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(resource, &value) != 0) {
      _exit(125);
    }
  }
}

// Only async-signal-safe calls from here to exec.
[[noreturn]] void becomeChild(ExecArguments const& exec, RunOptions const& options,
                              ChildDescriptors const& fds) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(fds.input, 0) < 0 || dup2(fds.error, 2) < 0) {
    _exit(125);
  }
  if (fds.output < 0) {
    close(1);
  } else if (dup2(fds.output, 1) < 0) {
    _exit(125);
  }
  limit(RLIMIT_STACK, options.stackLimitBytes);
  limit(RLIMIT_AS, options.addressSpaceLimitBytes);
  execve(exec.argv[0], exec.argv.data(), exec.envp.data());
  _exit(127);
}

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

// Waits until the child has ended or the time is up; false when it is up.
bool awaitEnd(pid_t child, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) {
    return true;
  }
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  Descriptor const watch(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  for (;;) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    if (watch.valid()) {
      pollfd ended{watch.get(), POLLIN, 0};
      int const ready = poll(&ended, 1, static_cast<int>(left.count()));
      if (ready > 0 || (ready < 0 && errno != EINTR)) {
        return true;  // on a poll failure, waitpid says what became of the child
      }
    } else {  // a kernel without pidfds: ask now and then
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0) {
        return true;
      }
      usleep(1000);
    }
  }
}

std::string secondsText(std::chrono::milliseconds duration) {
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000 << " s";
  return text.str();
}

void waitForChild(pid_t child, RunOptions const& options, ProgramRun& run) {
  if (!awaitEnd(child, options.timeout)) {
    kill(-child, SIGKILL);
    run.timedOut = true;
    run.failure = "timed out after " + secondsText(options.timeout);
  }
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    run.failure = systemError("cannot wait for the program");
  } else if (WIFSIGNALED(status) && !run.timedOut) {
    run.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    run.exitStatus = WEXITSTATUS(status);
  }
}

}  // namespace

std::string ProgramRun::howItEnded() const {
  if (!failure.empty()) {
    return failure;
  }
  return signal != 0 ? "signal " + std::to_string(signal)
                     : "exit status " + std::to_string(exitStatus);
}

ProgramRun runProgram(std::vector<std::string> const& arguments, RunOptions const& options) {
  ProgramRun run;
  Descriptor const output(temporaryFile());
  Descriptor const error(temporaryFile());
  Descriptor const input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Descriptor const full(options.standardOutput == StandardOutput::deviceFull
                            ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                            : -1);
  if (!output.valid() || !error.valid() || !input.valid() ||
      (options.standardOutput == StandardOutput::deviceFull && !full.valid())) {
    run.failure = systemError("cannot set up the program's standard streams");
    return run;
  }
  ChildDescriptors const fds{input.get(),
                             options.standardOutput == StandardOutput::captured     ? output.get()
                             : options.standardOutput == StandardOutput::deviceFull ? full.get()
                                                                                    : -1,
                             error.get()};
  ExecArguments const exec(arguments, options);
  restoreDefaultChildSignal();
  pid_t const child = fork();
  if (child < 0) {
    run.failure = systemError("cannot start the program");
    return run;
  }
  if (child == 0) {
    becomeChild(exec, options, fds);
  }
  setpgid(child, child);  // as the child does, so that a kill cannot come before it
  waitForChild(child, options, run);
  run.standardOutput = readAll(output.get());
  run.standardError = readAll(error.get());
  return run;
}
