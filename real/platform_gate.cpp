// The platform layer of race-demo-gated: real std::threads that take turns. A baton passes
// to exactly one worker at a time, in the order a schedule gives, at each acquisition of the
// string's lock and at the sleep, and by the rule of choice_rule.h where the schedule has
// run out: the simulation's steps, made by real threads. Nothing waits on time; the sleep
// is a step and no more. After each step the gate writes a line on standard error (see
// gate.h) from which race-explore reads the run back.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

#include "choice_rule.h"
#include "gate.h"
#include "platform.h"
#include "std_thread_handles.h"

namespace {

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

struct Gate {
  std::mutex mutex;
  std::condition_variable turnChanged;
  int turn = 0;  // the worker whose step it is, 1 or 2; 0 for none
  int started = 0;
  int runnable = 0;
  bool arrived[2] = {false, false};  // has reached its first step
  bool done[2] = {false, false};
  std::string const* strings[2] = {nullptr, nullptr};
  int lastWorker = 0;
  bool lastWasSleep = false;
  std::vector<std::uint8_t> schedule;
  std::size_t nextChoice = 0;
  bool stepIsChoice = false;  // of the step about to be made
  bool stepIsPreemption = false;
  std::size_t printedBefore = 0;
  CountingOutput* output = nullptr;

  // Who makes the next step, called by whoever holds the baton where a step is to begin.
  int decide() {
    if (runnable == 2) {
      bool const free = choice_rule::switchIsFree(lastWorker, lastWasSleep);
      int const chosen = nextChoice < schedule.size()
                             ? schedule[nextChoice]
                             : choice_rule::defaultChoice(lastWorker, free);
      ++nextChoice;
      stepIsChoice = true;
      stepIsPreemption = choice_rule::isPreemption(lastWorker, free, chosen);
      return chosen;
    }
    for (int worker = 1; worker <= started; ++worker) {
      if (!done[worker - 1]) {
        return worker;
      }
    }
    return 0;
  }

  void hand(std::unique_lock<std::mutex>& lock, int to, int me) {
    turn = to;
    turnChanged.notify_all();
    turnChanged.wait(lock, [this, me] { return turn == me; });
  }

  void writeStep(int worker, bool sleep, std::size_t printed) {
    std::string line = "step " + std::to_string(worker) + " " + (stepIsChoice ? "1" : "0") + " " +
                       (stepIsPreemption ? "1" : "0") + " " + (sleep ? "sleep" : "operation") +
                       " " + std::to_string(printed) + " ";
    for (char c : *strings[worker - 1]) {
      line += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    std::cerr << line + "\n";
    stepIsChoice = stepIsPreemption = false;
    lastWorker = worker;
    lastWasSleep = sleep;
  }
};

Gate gate;
std::mutex sharedStringMutex;
thread_local int me = 0;  // the worker this thread runs, 0 on the main thread

// Where a worker's step begins: returns once the baton is its own.
void awaitTurn() {
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (!gate.arrived[me - 1]) {
    gate.arrived[me - 1] = true;  // parked until it is first chosen
    gate.hand(lock, gate.turn, me);
    return;
  }
  int const next = gate.decide();
  if (next != me) {
    gate.hand(lock, next, me);
  }
}

void finishWorker() {
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.done[me - 1] = true;
  --gate.runnable;
  gate.turn = gate.decide();
  gate.turnChanged.notify_all();
}

}  // namespace

void followSchedule(std::vector<std::uint8_t> const& schedule) { gate.schedule = schedule; }

ThreadHandle startThread(ThreadRoutine routine, void* argument, std::string& failure) {
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (gate.output == nullptr) {
    gate.output = new CountingOutput(std::cout.rdbuf());
    std::cout.rdbuf(gate.output);
  }
  int const worker = gate.started + 1;
  gate.strings[worker - 1] = static_cast<std::string const*>(argument);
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
  ++gate.runnable;
  // As in the simulation, a new worker runs up to its first step before the next starts.
  gate.turnChanged.wait(lock, [worker] { return gate.arrived[worker - 1]; });
  return thread;
}

void waitForThreads(ThreadHandle const* handles, unsigned count) {
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.turn = gate.decide();
    gate.turnChanged.notify_all();
  }
  joinStdThreads(handles, count);
}

void releaseThread(ThreadHandle handle) { deleteStdThread(handle); }

void sleepMilliseconds(std::uint32_t) {
  awaitTurn();
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.writeStep(me, true, 0);
}

void lockSharedString() {
  awaitTurn();
  sharedStringMutex.lock();
  gate.printedBefore = gate.output->written();
}

void unlockSharedString() {
  std::size_t const printed = gate.output->written() - gate.printedBefore;
  sharedStringMutex.unlock();
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.writeStep(me, false, printed);
}
