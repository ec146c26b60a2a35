// The keeper forks the program, waits for it to end or for the stop pipe, and then ends
// every process still running below it: orphans of the run are reparented to the keeper,
// their subreaper, whatever session or group they moved to. Only async-signal-safe calls,
// raw descriptors and fixed buffers: the keeper is forked from a threaded caller and never
// executes anything itself.
#include "common/run/process_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace run_program {

namespace {

// The keeper's descriptors: the program's standard three where the program will find them,
// then these two, closed on exec; nothing else.
int const stopDescriptor = 3;
int const reportDescriptor = 4;

extern "C" void noteChild(int) {}

bool closeAllFrom(unsigned first) {
  if (close_range(first, ~0U, 0) == 0) {
    return true;
  }
  rlimit most{};
  if (getrlimit(RLIMIT_NOFILE, &most) != 0) {
    return false;
  }
  for (rlim_t fd = first; fd < most.rlim_cur && fd < (1u << 20); ++fd) {
    close(static_cast<int>(fd));
  }
  return true;
}

// A keeper of another run, forked from another thread, must hold none of this run's pipes
// open (its end of file would never come), and this one none of another's.
bool arrangeDescriptors(KeeperSetup const& setup) {
  int const wanted[] = {setup.input, setup.output, setup.error, setup.stop, setup.report};
  int const count = sizeof wanted / sizeof wanted[0];
  int raised[count];
  for (int i = 0; i < count; ++i) {  // above every target first, so that none is overwritten
    raised[i] = wanted[i] < 0 ? -1 : fcntl(wanted[i], F_DUPFD_CLOEXEC, 10);
    if (wanted[i] >= 0 && raised[i] < 0) {
      return false;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (raised[i] < 0) {
      close(i);
    } else if (dup3(raised[i], i, i >= stopDescriptor ? O_CLOEXEC : 0) != i) {
      return false;
    }
  }
  return closeAllFrom(count);
}

void limit(int resource, long bytes) {
  if (bytes != 0) {
    rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(resource, &value) != 0) {
      _exit(125);
    }
  }
}

[[noreturn]] void becomeProgram(KeeperSetup const& setup) {
  setpgid(0, 0);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGCHLD, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  limit(RLIMIT_STACK, setup.stackLimitBytes);
  limit(RLIMIT_AS, setup.addressSpaceLimitBytes);
  execve(setup.argv[0], setup.argv, setup.envp);
  _exit(127);
}

// True when the program ended, with its status; false when the stop pipe came first.
bool awaitProgram(pid_t program, int& status) {
  sigset_t onlyChild;
  sigfillset(&onlyChild);
  sigdelset(&onlyChild, SIGCHLD);
  for (;;) {
    pid_t const ended = waitpid(program, &status, WNOHANG);
    if (ended == program || (ended < 0 && errno != EINTR)) {
      return true;
    }
    pollfd stop{stopDescriptor, POLLIN, 0};
    if (ppoll(&stop, 1, nullptr, &onlyChild) > 0) {
      return false;
    }
  }
}

// Sends SIGKILL to every child of the keeper; false, with errno, when they cannot be listed.
bool killChildren() {
  int const list = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (list < 0) {
    return false;
  }
  char buffer[4096];
  long pid = 0;
  ssize_t n;
  while ((n = read(list, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else if (pid != 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
      }
    }
  }
  if (pid != 0) {
    kill(static_cast<pid_t>(pid), SIGKILL);
  }
  int const readError = n < 0 ? errno : 0;
  close(list);
  errno = readError;
  return readError == 0;
}

// Ends every process below the keeper and counts those it reaps. Each one reaped may have
// left children of its own to the keeper, so the children are listed again each time.
int endDescendants(pid_t program, int& listError) {
  kill(-program, SIGKILL);
  int ended = 0;
  for (;;) {
    bool const listed = killChildren();
    if (!listed) {
      listError = errno;
    }
    int status;
    pid_t const reaped = waitpid(-1, &status, listed ? 0 : WNOHANG);
    if (reaped > 0) {
      ++ended;
    } else if (reaped == 0 || errno != EINTR) {
      return ended;  // none left, or none that can be found
    }
  }
}

void reapTheEnded() {
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

[[noreturn]] void sendReport(KeeperReport const& report) {
  ssize_t const written = write(reportDescriptor, &report, sizeof report);
  _exit(written == sizeof report ? 0 : 125);
}

}  // namespace

void becomeKeeper(KeeperSetup const& setup) {
  setpgid(0, 0);  // out of the terminal's group: a Ctrl-C is for the caller to pass on
  if (!arrangeDescriptors(setup)) {
    _exit(125);
  }
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction child {};
  child.sa_handler = noteChild;
  child.sa_flags = SA_NOCLDSTOP;
  sigemptyset(&child.sa_mask);
  sigaction(SIGCHLD, &child, nullptr);
  KeeperReport report{};
  if (setup.endWhatItLeaves && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report.listError = errno;
    sendReport(report);
  }
  pid_t const program = fork();
  if (program < 0) {
    report.startError = errno;
    sendReport(report);
  }
  if (program == 0) {
    becomeProgram(setup);
  }
  setpgid(program, program);  // as the program does, so that a kill cannot come before it
  bool const ended = awaitProgram(program, report.waitStatus);
  report.stopped = ended ? 0 : 1;
  if (!setup.endWhatItLeaves) {
    if (!ended) {
      kill(-program, SIGKILL);  // its own group, as when nothing ended what it left
      waitpid(program, &report.waitStatus, 0);
    }
  } else if (ended) {
    reapTheEnded();
    report.leftRunning = endDescendants(program, report.listError);
  } else {
    endDescendants(program, report.listError);
  }
  sendReport(report);
}

}  // namespace run_program
