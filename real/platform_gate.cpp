// The platform layer of race-demo-gated: real std::threads that take turns. A baton passes
// to exactly one worker at a time, at each platform call that can wait or let another
// worker go first (taking the lock, sleeping, waiting for threads), in the order a schedule
// gives and by the rule of choice_rule.h where it has run out: the simulation's steps, made
// by real threads. The gate keeps the lock's holder itself, so that a worker that wants a
// lock held by another is not chosen, as in the simulation. Nothing waits on time; the sleep
// is a step and no more. After each step the gate writes a line on standard error (gate.h).
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

#include "common/choice_rule.h"
#include "real/gate.h"
#include "src/platform.h"
#include "src/std_thread_handles.h"

using real_programs::deadlockStatus;
using real_programs::followSchedule;

namespace {

using choice_rule::mostWorkers;

enum class Call { none, lock, sleep, wait, done };

char const* callName(Call call) {
  return call == Call::lock ? "lock" : call == Call::sleep ? "sleep" : "wait";
}

// Counts what the workers print on its way to standard output, so that each step can say how
// much it printed.
class CountingOutput : public std::streambuf {
 public:
  explicit CountingOutput(std::streambuf* onTo) : onTo_(onTo) {}
  std::size_t written() const { return written_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      ++written_;
      return onTo_->sputc(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(char const* s, std::streamsize n) override {
    std::streamsize const put = onTo_->sputn(s, n);
    written_ += static_cast<std::size_t>(put);
    return put;
  }
  int sync() override { return onTo_->pubsync(); }

 private:
  std::streambuf* onTo_;
  std::size_t written_ = 0;
};

struct Worker {
  ThreadHandle thread = nullptr;
  bool arrived = false;  // has reached its first platform call
  Call call = Call::none;
  std::uint32_t sleepMilliseconds = 0;
  unsigned waitsFor = 0;
};

struct Gate {
  std::mutex mutex;
  std::condition_variable turnChanged;
  int turn = 0;  // the worker whose step it is; 0 for none
  int started = 0;
  Worker workers[mostWorkers + 1];
  std::string const* shared = nullptr;  // the driver's string, the first worker's argument
  int lockHolder = 0;
  int lastWorker = 0;
  bool lastWasSleep = false;
  std::vector<std::uint8_t> schedule;
  std::size_t nextChoice = 0;
  // The step in progress.
  bool stepIsChoice = false;
  bool stepIsPreemption = false;
  unsigned stepEnabled = 0;
  Call stepCall = Call::none;
  std::uint32_t stepSleep = 0;
  std::size_t printedBefore = 0;
  CountingOutput* output = nullptr;

  bool canGo(int worker) const {
    Worker const& at = workers[worker];
    if (!at.arrived || at.call == Call::done) {
      return false;
    }
    if (at.call == Call::lock) {
      return lockHolder == 0;
    }
    if (at.call == Call::wait) {
      for (int other = 1; other <= started; ++other) {
        if ((at.waitsFor & choice_rule::bit(other)) != 0 && workers[other].call != Call::done) {
          return false;
        }
      }
    }
    return true;
  }

  unsigned enabled() const {
    unsigned bits = 0;
    for (int worker = 1; worker <= started; ++worker) {
      bits |= canGo(worker) ? choice_rule::bit(worker) : 0;
    }
    return bits;
  }

  bool allDone() const {
    for (int worker = 1; worker <= started; ++worker) {
      if (workers[worker].call != Call::done) {
        return false;
      }
    }
    return true;
  }

  // Who makes the next step, asked by whoever holds the baton where a step is to begin.
  int decide() {
    unsigned const can = enabled();
    stepEnabled = can;
    if (can == 0) {
      if (!allDone()) {
        stuck();
      }
      return 0;
    }
    if (!choice_rule::isChoice(can)) {
      return __builtin_ctz(can) + 1;
    }
    int const chosen = nextChoice < schedule.size()
                           ? schedule[nextChoice]
                           : choice_rule::defaultChoice(lastWorker, lastWasSleep, can);
    if ((can & choice_rule::bit(chosen)) == 0) {
      std::cerr << "race-demo-gated: choice " << nextChoice + 1 << " of the schedule names worker "
                << chosen << ", which cannot go on there\n";
      std::_Exit(2);
    }
    ++nextChoice;
    stepIsChoice = true;
    stepIsPreemption = choice_rule::isPreemption(lastWorker, lastWasSleep, can, chosen);
    return chosen;
  }

  // No worker can go on: says who waits for what, lets out what was printed, and ends.
  [[noreturn]] void stuck() {
    for (int worker = 1; worker <= started; ++worker) {
      Worker const& at = workers[worker];
      if (at.call != Call::done) {
        std::cerr << "stuck " << worker << " " << callName(at.call) << " " << lockHolder << " "
                  << at.waitsFor << "\n";
      }
    }
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::_Exit(deadlockStatus);
  }

  void hand(std::unique_lock<std::mutex>& lock, int to, int me) {
    turn = to;
    turnChanged.notify_all();
    turnChanged.wait(lock, [this, me] { return turn == me; });
  }

  void beginStep(int worker) {
    Worker& at = workers[worker];
    stepCall = at.call;
    stepSleep = at.sleepMilliseconds;
    if (at.call == Call::lock) {
      lockHolder = worker;
    }
    printedBefore = output->written();
  }

  void endStep(int worker, bool ends) {
    std::string line = "step " + std::to_string(worker) + " " + (stepIsChoice ? "1" : "0") + " " +
                       (stepIsPreemption ? "1" : "0") + " " + std::to_string(stepEnabled) + " " +
                       callName(stepCall) + " " + std::to_string(stepSleep) + " " +
                       std::to_string(output->written() - printedBefore) + " " +
                       std::to_string(lockHolder) + " " + std::to_string(started) + " " +
                       (ends ? "1" : "0") + " ";
    for (char c : *shared) {
      line += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    std::cerr << line + "\n";
    stepIsChoice = stepIsPreemption = false;
    lastWorker = worker;
    lastWasSleep = stepCall == Call::sleep;
  }
};

Gate gate;
std::mutex sharedStringMutex;
thread_local int me = 0;  // the worker this thread runs, 0 on the main thread

// Where a worker's step ends and its next call begins: returns once it may make that call.
void atCall(Call call, std::uint32_t sleepMilliseconds, unsigned waitsFor) {
  std::unique_lock<std::mutex> lock(gate.mutex);
  Worker& mine = gate.workers[me];
  bool const first = !mine.arrived;
  if (!first) {
    gate.endStep(me, false);
  }
  mine.call = call;
  mine.sleepMilliseconds = sleepMilliseconds;
  mine.waitsFor = waitsFor;
  if (first) {
    mine.arrived = true;  // parked until it is first chosen; its starter goes on
    gate.hand(lock, gate.turn, me);
  } else {
    int const next = gate.decide();
    if (next != me) {
      gate.hand(lock, next, me);
    }
  }
  gate.beginStep(me);
}

void finishWorker() {
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.endStep(me, true);
  gate.workers[me].call = Call::done;
  gate.turn = gate.decide();
  gate.turnChanged.notify_all();
}

int workerOf(ThreadHandle handle) {
  for (int worker = 1; worker <= gate.started; ++worker) {
    if (gate.workers[worker].thread == handle) {
      return worker;
    }
  }
  return 0;
}

}  // namespace

void real_programs::followSchedule(std::vector<std::uint8_t> const& schedule) {
  gate.schedule = schedule;
}

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string& failure) {
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (gate.output == nullptr) {
    gate.output = new CountingOutput(std::cout.rdbuf());
    std::cout.rdbuf(gate.output);
    gate.shared = static_cast<std::string const*>(argument);
  }
  if (gate.started == mostWorkers) {
    failure = "race-demo-gated follows at most " + std::to_string(mostWorkers) + " workers";
    return nullptr;
  }
  int const worker = gate.started + 1;
  ThreadHandle const thread = startStdThread(
      [routine, argument, worker] {
        me = worker;
        routine(argument);
        finishWorker();
      },
      failure);
  if (thread == nullptr) {
    return nullptr;
  }
  gate.started = worker;
  gate.workers[worker].thread = thread;
  // As in the simulation, a new worker runs up to its first step before its starter goes on.
  gate.turnChanged.wait(lock, [worker] { return gate.workers[worker].arrived; });
  return thread;
}

void waitForThreads(ThreadHandle const* handles, unsigned count) {
  if (me != 0) {
    unsigned waitsFor = 0;
    for (unsigned i = 0; i < count; ++i) {
      int const worker = workerOf(handles[i]);
      waitsFor |= worker != 0 ? choice_rule::bit(worker) : 0;
    }
    atCall(Call::wait, 0, waitsFor);
  } else {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.turn = gate.decide();
    gate.turnChanged.notify_all();
  }
  joinStdThreads(handles, count);
}

void releaseThread(ThreadHandle handle) { deleteStdThread(handle); }

void sleepMilliseconds(std::uint32_t milliseconds) { atCall(Call::sleep, milliseconds, 0); }

void lockSharedString() {
  atCall(Call::lock, 0, 0);
  sharedStringMutex.lock();
}

void unlockSharedString() {
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (gate.lockHolder != me) {
      std::cerr << "race-demo-gated: worker " << me
                << " lets go of the lock, which it does not hold\n";
      std::_Exit(2);
    }
    gate.lockHolder = 0;
  }
  sharedStringMutex.unlock();
}
