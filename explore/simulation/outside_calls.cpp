// What worker code may call past platform.h that would take race-explore with it: ending the
// process, starting one, printing past std::cout, synchronising or sleeping outside the
// platform, installing signal handlers, thread_local variables, memory from malloc. The
// worker library is linked with --wrap for each (access_hooks.list), so that its calls land
// here. Called by worker code while a simulation runs it, each is an outcome (a crash) or a
// refusal that names the line; called by anything else, each does what it always does.
#include <pthread.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "explore/simulation/simulation.h"
#include "explore/simulation/tracked_allocations.h"

using race_simulation::Simulation;

namespace {

// Asked anew on every call, since the same wrapper serves worker code and everything else, and
// which of them is calling changes while a simulation runs.
bool fromWorker() { return Simulation::workerCodeRuns(); }

// Uses running() without a check, so a simulation has to be running: the wrappers that end in a
// crash ask fromWorker() first. The text starts with the verb, without a space.
[[noreturn]] void crash(std::string const& what) { Simulation::running()->crash(what); }

// Unlike the texts for crash(), each text passed here starts with a space; keep that in new
// refusals. Because it does not return, a wrapper that refuses never reaches the real call below
// it.
[[noreturn]] void refuse(std::string const& what) { Simulation::running()->refuse(what); }

[[noreturn]] void refuseProcess(char const* call) {
  refuse(std::string(" calls ") + call +
         ": race-explore cannot follow a process or program that worker code starts");
}

[[noreturn]] void refusePrint(char const* call) {
  refuse(std::string(" prints with ") + call +
         ": race-explore sees what workers print only through std::cout; print with std::cout");
}

// The call named is the one that reached the wrapper, which need not stand in the worker's source:
// std::mutex::lock(), for one, ends in pthread_mutex_lock. That is why the message lists the
// standard classes as well.
[[noreturn]] void refuseSynchronisation(char const* call) {
  refuse(std::string(" calls ") + call +
         " (as std::mutex, std::condition_variable and std::thread do): race-explore follows "
         "only platform.h's lock and threads; use lockSharedString and startThread");
}

std::string signalName(int signal) {
  // sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, and null for a number it
  // has no name for; such a number is shown as it is, as in "signal 100".
  char const* const name = sigabbrev_np(signal);
  return name == nullptr ? "signal " + std::to_string(signal) : std::string("SIG") + name;
}

// A signal that worker code sends its own process: by default most end it.
int raised(int signal, char const* call) {
  // With signal and sigaction refused to workers below, the default action decides what a signal
  // does. These have none that matters to a running process, so the worker gets 0, as from a
  // successful call, and no signal is sent.
  if (signal == 0 || signal == SIGCHLD || signal == SIGURG || signal == SIGWINCH ||
      signal == SIGCONT) {
    return 0;  // ignored by default, or only a check
  }
  // The default action of these stops the process instead of ending it, so they are neither a
  // crash nor something to pass over. This test has to come before the crash below, which takes
  // every signal that is left.
  if (signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU) {
    refuse(std::string(" calls ") + call + " with " + signalName(signal) +
           ": race-explore cannot follow a process that stops itself");
  }
  // Worker code that calls raise(SIGTERM) ends here with "calls raise with SIGTERM". The signal
  // itself is never sent, so race-explore lives on.
  crash(std::string("calls ") + call + " with " + signalName(signal));
}

}  // namespace

// A call that worker code may not make: refused with `refusal` where worker code makes it,
// made as it is by anything else.
#define REFUSED_TO_WORKERS(type, name, parameters, arguments, refusal) \
  type __wrap_##name parameters {                                      \
    if (fromWorker()) {                                                \
      refusal;                                                         \
    }                                                                  \
    return name arguments;                                             \
  }

// A call that ends the process with a status: a crash where worker code makes it.
#define ENDS_THE_PROCESS(name)                                  \
  [[noreturn]] void __wrap_##name(int status) {                 \
    if (fromWorker()) {                                         \
      crash("calls " #name "(" + std::to_string(status) + ")"); \
    }                                                           \
    name(status);                                               \
  }

extern "C" {

// The macro puts both the name and the status into the outcome: exit(3) in worker code becomes the
// crash "calls exit(3)". The real function is not entered then, so no atexit handlers run and no
// streams are flushed.
ENDS_THE_PROCESS(exit)
ENDS_THE_PROCESS(_exit)
ENDS_THE_PROCESS(_Exit)
ENDS_THE_PROCESS(quick_exit)

[[noreturn]] void __wrap_abort() {
  if (fromWorker()) {
    crash("calls abort()");
  }
  std::abort();
}

// --wrap works on linker names, so this wrapper carries the mangled name of std::terminate(). It
// also catches calls from inline library code compiled into the worker library, such as the
// destructor of a std::thread that is still joinable.
[[noreturn]] void __wrap__ZSt9terminatev() {
  if (fromWorker()) {
    crash("calls std::terminate()");
  }
  std::terminate();
}

// The refusal is a return statement here, so worker code goes on with 0 after a signal that is
// ignored by default; for the others raised() does not return.
REFUSED_TO_WORKERS(int, raise, (int signal), (signal), return raised(signal, "raise"))

int __wrap_kill(pid_t process, int signal) {
  if (fromWorker()) {
    // Process 0 means the caller's own process group, which includes this process, so it counts as
    // a signal to itself. Negative numbers, which name other groups or all processes, are refused,
    // and so is the mere check with signal 0 when it asks about another process.
    if (process != 0 && process != getpid()) {
      refuse(" calls kill for another process: race-explore cannot follow what that does");
    }
    return raised(signal, "kill");
  }
  // The wrappers call the plain name, which must reach the C library: if this file were itself
  // linked with --wrap for these names, the call would come back to the wrapper without end.
  return kill(process, signal);
}

// The thread is not looked at, because the default action of a signal applies to the whole process
// whichever thread receives it.
REFUSED_TO_WORKERS(int, pthread_kill, (pthread_t thread, int signal), (thread, signal),
                   return raised(signal, "pthread_kill"))

REFUSED_TO_WORKERS(pid_t, fork, (), (), refuseProcess("fork()"))

pid_t __wrap_vfork() {
  if (fromWorker()) {
    refuseProcess("vfork()");
  }
  return fork();  // vfork's child may not return from the wrapper
}

// The refusal comes before any argument is looked at, so even system(nullptr), which only asks
// whether there is a shell, is refused.
REFUSED_TO_WORKERS(int, system, (char const* command), (command), refuseProcess("system()"))

REFUSED_TO_WORKERS(FILE*, popen, (char const* command, char const* mode), (command, mode),
                   refuseProcess("popen()"))

REFUSED_TO_WORKERS(int, posix_spawn,
                   (pid_t * process, char const* path, posix_spawn_file_actions_t const* actions,
                    posix_spawnattr_t const* attributes, char* const arguments[],
                    char* const environment[]),
                   (process, path, actions, attributes, arguments, environment),
                   refuseProcess("posix_spawn()"))

REFUSED_TO_WORKERS(int, posix_spawnp,
                   (pid_t * process, char const* file, posix_spawn_file_actions_t const* actions,
                    posix_spawnattr_t const* attributes, char* const arguments[],
                    char* const environment[]),
                   (process, file, actions, attributes, arguments, environment),
                   refuseProcess("posix_spawnp()"))

REFUSED_TO_WORKERS(int, execve,
                   (char const* path, char* const arguments[], char* const environment[]),
                   (path, arguments, environment), refuseProcess("execve()"))

REFUSED_TO_WORKERS(int, execv, (char const* path, char* const arguments[]), (path, arguments),
                   refuseProcess("execv()"))

REFUSED_TO_WORKERS(int, execvp, (char const* file, char* const arguments[]), (file, arguments),
                   refuseProcess("execvp()"))

// execl, execlp and execle take their arguments as a list, which cannot be passed on: worker
// code is refused, and nothing else in the library calls them.
int __wrap_execl(char const*, char const*, ...) { refuseProcess("execl()"); }
// No return statement is needed in these three, since refuseProcess() does not return.
int __wrap_execlp(char const*, char const*, ...) { refuseProcess("execlp()"); }
int __wrap_execle(char const*, char const*, ...) { refuseProcess("execle()"); }

using SignalHandler = void (*)(int);

// Signal handlers belong to the whole process, so one installed by a worker would replace
// race-explore's own, which turn a worker's fault into an outcome. Calls that only read the
// current handler, as sigaction with a null action does, are refused too.
REFUSED_TO_WORKERS(
    SignalHandler, signal, (int number, SignalHandler handler), (number, handler),
    refuse(" installs a signal handler (signal): race-explore handles the workers' signals"))

REFUSED_TO_WORKERS(
    int, sigaction, (int number, struct sigaction const* action, struct sigaction* old),
    (number, action, old),
    refuse(" installs a signal handler (sigaction): race-explore handles the workers' signals"))

// Printing past std::cout.
int __wrap_printf(char const* format, ...) {
  // The check comes before va_start, so a refusal leaves no argument list open. A variable
  // argument list cannot be handed on to printf itself, hence vprintf below, whose result is
  // returned unchanged.
  if (fromWorker()) {
    refusePrint("printf");
  }
  va_list arguments;
  va_start(arguments, format);
  int const written = std::vprintf(format, arguments);
  va_end(arguments);
  return written;
}

// With _FORTIFY_SOURCE, glibc's headers turn printf into this call, so it needs a wrapper of its
// own and is reported as printf, the name in the source. The leading int is the checking flag,
// which vprintf has no place for.
int __wrap___printf_chk(int, char const* format, ...) {
  if (fromWorker()) {
    refusePrint("printf");
  }
  va_list arguments;
  va_start(arguments, format);
  int const written = std::vprintf(format, arguments);
  va_end(arguments);
  return written;
}

// The stream is not examined: worker code is refused even when it prints to a file it opened
// itself.
int __wrap_fprintf(FILE* stream, char const* format, ...) {
  if (fromWorker()) {
    refusePrint("fprintf");
  }
  va_list arguments;
  va_start(arguments, format);
  int const written = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  return written;
}

// The flag stands after the stream here, not first as in __printf_chk; the parameter order has to
// match glibc's, or the format would be read from the wrong argument.
int __wrap___fprintf_chk(FILE* stream, int, char const* format, ...) {
  if (fromWorker()) {
    refusePrint("fprintf");
  }
  va_list arguments;
  va_start(arguments, format);
  int const written = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  return written;
}

// Refused for every descriptor, whereas write() below is refused only for standard output and
// error.
int __wrap_dprintf(int descriptor, char const* format, ...) {
  if (fromWorker()) {
    refusePrint("dprintf");
  }
  va_list arguments;
  va_start(arguments, format);
  int const written = vdprintf(descriptor, format, arguments);
  va_end(arguments);
  return written;
}

// The v-functions take a ready va_list, which can be passed on as it is, so the macro serves for
// them; only the fortified forms, with their extra flag, are written out.
REFUSED_TO_WORKERS(int, vprintf, (char const* format, va_list arguments), (format, arguments),
                   refusePrint("vprintf"))

int __wrap___vprintf_chk(int, char const* format, va_list arguments) {
  if (fromWorker()) {
    refusePrint("vprintf");
  }
  return std::vprintf(format, arguments);
}

REFUSED_TO_WORKERS(int, vfprintf, (FILE * stream, char const* format, va_list arguments),
                   (stream, format, arguments), refusePrint("vfprintf"))

int __wrap___vfprintf_chk(FILE* stream, int, char const* format, va_list arguments) {
  if (fromWorker()) {
    refusePrint("vfprintf");
  }
  return std::vfprintf(stream, format, arguments);
}

// Compilers often replace a simple printf by puts or putchar, and a simple fprintf by fwrite or
// fputc, so these have to be wrapped for such prints to be noticed. The message then names the
// replacement, not the call in the source.
REFUSED_TO_WORKERS(int, puts, (char const* text), (text), refusePrint("puts"))

REFUSED_TO_WORKERS(int, putchar, (int character), (character), refusePrint("putchar"))

REFUSED_TO_WORKERS(int, fputs, (char const* text, FILE* stream), (text, stream),
                   refusePrint("fputs"))

REFUSED_TO_WORKERS(int, fputc, (int character, FILE* stream), (character, stream),
                   refusePrint("fputc"))

REFUSED_TO_WORKERS(int, putc, (int character, FILE* stream), (character, stream),
                   refusePrint("putc"))

REFUSED_TO_WORKERS(std::size_t, fwrite,
                   (void const* data, std::size_t size, std::size_t count, FILE* stream),
                   (data, size, count, stream), refusePrint("fwrite"))

void __wrap_perror(char const* text) {
  if (fromWorker()) {
    refusePrint("perror");
  }
  std::perror(text);
}

ssize_t __wrap_write(int descriptor, void const* data, std::size_t size) {
  // Only descriptors 1 and 2 are refused. A write to another one, say 5, is really made, from
  // worker code too, and its result is handed back.
  if (fromWorker() && (descriptor == STDOUT_FILENO || descriptor == STDERR_FILENO)) {
    refusePrint("write to standard output or error");
  }
  return write(descriptor, data, size);
}

ssize_t __wrap_writev(int descriptor, struct iovec const* parts, int count) {
  if (fromWorker() && (descriptor == STDOUT_FILENO || descriptor == STDERR_FILENO)) {
    refusePrint("writev to standard output or error");
  }
  return writev(descriptor, parts, count);
}

// std::cerr and std::clog of the library (captured_output.cpp) end here.
void race_print_elsewhere(char const* stream) {
  // For callers other than worker code this does nothing and returns, so the caller carries on
  // with its output; for worker code it does not return.
  if (fromWorker()) {
    refusePrint(stream);
  }
}

// Synchronisation and sleep past platform.h: on one thread of fibers a second taker of a
// mutex would wait for ever.
REFUSED_TO_WORKERS(int, pthread_mutex_lock, (pthread_mutex_t * mutex), (mutex),
                   refuseSynchronisation("pthread_mutex_lock"))

REFUSED_TO_WORKERS(int, pthread_mutex_trylock, (pthread_mutex_t * mutex), (mutex),
                   refuseSynchronisation("pthread_mutex_trylock"))

REFUSED_TO_WORKERS(int, pthread_mutex_timedlock, (pthread_mutex_t * mutex, timespec const* until),
                   (mutex, until), refuseSynchronisation("pthread_mutex_timedlock"))

REFUSED_TO_WORKERS(int, pthread_cond_wait, (pthread_cond_t * condition, pthread_mutex_t* mutex),
                   (condition, mutex), refuseSynchronisation("pthread_cond_wait"))

REFUSED_TO_WORKERS(int, pthread_cond_timedwait,
                   (pthread_cond_t * condition, pthread_mutex_t* mutex, timespec const* until),
                   (condition, mutex, until), refuseSynchronisation("pthread_cond_timedwait"))

REFUSED_TO_WORKERS(int, pthread_join, (pthread_t thread, void** result), (thread, result),
                   refuseSynchronisation("pthread_join"))

REFUSED_TO_WORKERS(int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock),
                   refuseSynchronisation("pthread_rwlock_rdlock"))

REFUSED_TO_WORKERS(int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock),
                   refuseSynchronisation("pthread_rwlock_wrlock"))

REFUSED_TO_WORKERS(int, pthread_spin_lock, (pthread_spinlock_t * lock), (lock),
                   refuseSynchronisation("pthread_spin_lock"))

REFUSED_TO_WORKERS(int, pthread_barrier_wait, (pthread_barrier_t * barrier), (barrier),
                   refuseSynchronisation("pthread_barrier_wait"))

REFUSED_TO_WORKERS(int, sem_wait, (sem_t * semaphore), (semaphore),
                   refuseSynchronisation("sem_wait"))

REFUSED_TO_WORKERS(int, sem_post, (sem_t * semaphore), (semaphore),
                   refuseSynchronisation("sem_post"))

REFUSED_TO_WORKERS(
    int, nanosleep, (timespec const* duration, timespec* left), (duration, left),
    refuse(" sleeps with nanosleep (as std::this_thread::sleep_for does): use sleepMilliseconds"))

REFUSED_TO_WORKERS(int, clock_nanosleep,
                   (clockid_t clock, int flags, timespec const* duration, timespec* left),
                   (clock, flags, duration, left),
                   refuse(" sleeps with clock_nanosleep: use sleepMilliseconds"))

REFUSED_TO_WORKERS(int, usleep, (useconds_t microseconds), (microseconds),
                   refuse(" sleeps with usleep: use sleepMilliseconds"))

REFUSED_TO_WORKERS(unsigned, sleep, (unsigned seconds), (seconds),
                   refuse(" sleeps with sleep: use sleepMilliseconds"))

// Each simulation runs every worker on one thread: a thread_local variable would be one
// variable for all of them there, and another on each thread of the search.
struct TlsIndex;
// The dynamic linker's function, declared by hand because no public header offers it. It has to
// stay inside extern "C" to keep its unmangled name, and an incomplete TlsIndex is enough, as the
// pointer is only passed on.
void* __tls_get_addr(TlsIndex*);
void* __wrap___tls_get_addr(TlsIndex* index) {
  // Code in a shared library commonly calls this function to find a thread_local variable, so the
  // refusal comes at the access, before the worker has an address to read or write. A library
  // built with a TLS model that uses fixed offsets from the thread pointer makes no such call and
  // would not come through here.
  if (fromWorker()) {
    refuse(
        " uses a thread_local variable: race-explore follows the file's variables as one "
        "copy that all workers share; make it a variable of the file or of the routine");
  }
  return __tls_get_addr(index);
}

}  // extern "C"
