// The simulation's scheduler. Whoever reaches a step (a worker at the lock or the sleep, or
// the main fiber in the wait) asks the chooser who goes next; a worker that may go on just
// returns, so a run switches fibers only where the schedule changes worker.
#include "simulation.h"

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "choice_rule.h"
#include "sanitizer_fibers.h"
#include "workers.h"

namespace {

const std::size_t workerStackSize = 256 * 1024;

// The kinds of step that leave a worker in different places of its routine; appending and
// replacing both lead to the start of its next pass.
std::uint64_t progressClass(Action action) {
  switch (action) {
    case Action::none:
      return 0;
    case Action::sleep:
      return 1;
    case Action::read:
      return 2;
    case Action::append:
    case Action::replace:
      return 3;
    case Action::print:
      return 4;
  }
  return 5;
}

// A value that must fit in `bits` bits of a key; a run too large for that is refused rather
// than confused with another.
std::uint64_t field(std::uint64_t value, unsigned bits) {
  if (value >> bits != 0) {
    throw std::length_error("a state is too large to fingerprint");
  }
  return value;
}

}  // namespace

// 3 bits of kind, 1 slept, 1 done, 16 of reads, 24 of the pending reading.
std::uint64_t packedProgress(WorkerProgress const& p) {
  std::uint64_t const reading = p.last == Action::read ? p.lastReading : 0;
  return progressClass(p.last) | std::uint64_t{p.slept} << 3 | std::uint64_t{p.done} << 4 |
         field(p.reads, 16) << 5 | field(reading, 24) << 21;
}

WorkerProgress unpackedProgress(std::uint64_t packed) {
  static Action const classes[] = {Action::none, Action::sleep, Action::read, Action::append,
                                   Action::print};
  WorkerProgress progress;
  progress.started = true;
  progress.last = classes[packed & 7];
  progress.slept = (packed >> 3 & 1) != 0;
  progress.done = (packed >> 4 & 1) != 0;
  progress.reads = static_cast<std::uint32_t>(packed >> 5 & 0xFFFF);
  progress.lastReading = packed >> 21 & 0xFFFFFF;
  return progress;
}

int ChoicePoint::defaultChoice() const {
  return choice_rule::defaultChoice(lastWorker, switchIsFree);
}

Simulation::Worker::Worker() : fiber(workerStackSize) {}

Simulation::Capture::int_type Simulation::Capture::overflow(int_type c) {
  if (!discarding && !traits_type::eq_int_type(c, traits_type::eof())) {
    text.push_back(traits_type::to_char_type(c));
  }
  return traits_type::not_eof(c);
}

std::streamsize Simulation::Capture::xsputn(char const* s, std::streamsize n) {
  if (!discarding) {
    text.append(s, static_cast<std::size_t>(n));
  }
  return n;
}

Simulation::Simulation() = default;

Simulation::~Simulation() = default;

thread_local Simulation* Simulation::running_simulation = nullptr;
std::atomic<bool> Simulation::outputShared_{false};

namespace {
std::mutex standardOutputLock;
}

void Simulation::shareStandardOutput() { outputShared_ = true; }

void Simulation::takeStandardOutput() {
  standardOutputLock.lock();
  outsideOutput_ = std::cout.rdbuf(&output_);
  holdingOutput_ = true;
}

void Simulation::giveBackStandardOutput() {
  std::cout.rdbuf(outsideOutput_);
  holdingOutput_ = false;
  standardOutputLock.unlock();
}

// While a run lasts, the platform's calls reach this simulation and what the workers print
// goes to its capture (where the output is shared, operation by operation instead); both are
// undone however the run ends.
class Simulation::RunningHere {
 public:
  RunningHere(Simulation& simulation, std::streambuf& capture)
      : outer_(running_simulation),
        standardOutput_(outputShared_ ? nullptr : std::cout.rdbuf(&capture)) {
    running_simulation = &simulation;
  }
  ~RunningHere() {
    if (standardOutput_ != nullptr) {
      std::cout.rdbuf(standardOutput_);
    }
    running_simulation = outer_;
  }
  RunningHere(RunningHere const&) = delete;
  RunningHere& operator=(RunningHere const&) = delete;

 private:
  Simulation* outer_;
  std::streambuf* standardOutput_;
};

std::uint32_t Simulation::contentId() const {
  if (!contentIdKnown_) {
    auto found = contentIds_.find(shared_);
    if (found == contentIds_.end()) {
      found = contentIds_.emplace(shared_, static_cast<std::uint32_t>(contentIds_.size())).first;
      contents_.push_back(shared_);
    }
    contentId_ = found->second;
    contentIdKnown_ = true;
  }
  return contentId_;
}

bool Simulation::run(Chooser& chooser, ResumePoint const* from) {
  chooser_ = &chooser;
  resume_ = from != nullptr && !from->choices.empty() ? from : nullptr;
  replayNext_ = resume_ != nullptr ? resume_->choices.data() : nullptr;
  replayLast_ = resume_ != nullptr ? replayNext_ + resume_->choices.size() - 1 : nullptr;
  runnable_ = 0;
  observing_ = resume_ == nullptr;
  output_.discarding = !observing_;
  ending_ = false;
  shared_.clear();  // empty, as the driver's new string is; its capacity is kept for speed
  output_.text.clear();
  started_ = 0;
  running_ = 0;
  observed_ = Observed();
  contentIdKnown_ = false;
  failure_ = nullptr;

  {
    RunningHere const running(*this, output_);
    // What race-demo's driver does between its banner and its trailer.
    std::string failure;
    ThreadHandle handles[2] = {::startThread(thread1, &shared_, failure), nullptr};
    if (failure_ == nullptr) {
      handles[1] = ::startThread(thread2, &shared_, failure);
    }
    if (failure_ == nullptr) {
      ::waitForThreads(handles, 2);
    }
  }
  if (failure_ != nullptr) {
    std::rethrow_exception(failure_);
  }
  return !ending_ && observed_.workers[0].done && observed_.workers[1].done;
}

ThreadHandle Simulation::startThread(ThreadRoutine routine, void* argument) {
  Worker& worker = workers_[started_++];
  worker.routine = routine;
  worker.argument = argument;
  observed_.workers[started_ - 1].started = true;
  ++runnable_;
  worker.fiber.reset(&Simulation::workerMain, this);
  // Run it up to its first step, where it waits to be chosen like the other.
  starting_ = true;
  running_ = started_;
  main_.switchTo(worker.fiber);
  starting_ = false;
  running_ = 0;
  return &worker;
}

void Simulation::waitForAll() {
  int const next = decide();
  if (next != 0) {
    running_ = next;
    main_.switchTo(workers_[next - 1].fiber);
  }
  running_ = 0;
}

RACE_NOT_THREAD_SANITIZED void Simulation::workerMain(void* simulation) {
  auto* self = static_cast<Simulation*>(simulation);
  Worker& worker = self->workers_[self->running_ - 1];
  // An exception must not unwind past this frame, the bottom of the fiber's stack. It is
  // caught, and the catch is left before switching away, holding nothing on this stack: the
  // fiber never resumes, and its frames are never unwound.
  bool failed = false;
  try {
    worker.routine(worker.argument);
  } catch (...) {
    self->failure_ = std::current_exception();
    failed = true;
  }
  if (failed) {
    if (self->holdingOutput_) {  // thrown within an operation
      self->giveBackStandardOutput();
    }
    self->switchFromRunning(0);
  }
  self->observed_.workers[self->running_ - 1].done = true;
  if (self->observing_) {
    self->chooser_->finished(self->running_);
  }
  --self->runnable_;
  int const next = self->starting_ ? 0 : self->decide();
  self->switchFromRunning(next);
}

Fiber& Simulation::fiberOf(int worker) { return worker == 0 ? main_ : workers_[worker - 1].fiber; }

// Suspends the running worker and resumes `next` (0: the main fiber, which ends the run).
RACE_NOT_THREAD_SANITIZED void Simulation::switchFromRunning(int next) {
  Fiber& from = fiberOf(running_);
  running_ = next;
  from.switchTo(fiberOf(next));
}

int Simulation::decide() {
  if (!bothRunnable()) {
    WorkerProgress const(&workers)[2] = observed_.workers;
    return workers[0].started && !workers[0].done   ? 1
           : workers[1].started && !workers[1].done ? 2
                                                    : 0;
  }
  if (resume_ != nullptr) {
    std::uint8_t const chosen = *replayNext_++;
    if (replayNext_ > replayLast_) {
      observed_ = resume_->observed;
      observing_ = true;
      output_.discarding = false;
      resume_ = nullptr;
      replayNext_ = replayLast_ = nullptr;
    }
    return chosen;
  }
  int const last = observed_.lastWorker;
  ChoicePoint const point{*this, last, choice_rule::switchIsFree(last, observed_.lastWasSleep)};
  if (!ending_) {
    int const chosen = chooser_->choose(point);
    if (chosen != 0 || !sanitizer_fibers::fibersMustFinish) {
      return chosen;
    }
    ending_ = true;
    observing_ = false;
    output_.discarding = true;
  }
  return point.defaultChoice();
}

// Called by the running worker where its next step begins; returns once it is chosen.
void Simulation::reachStep() {
  if (starting_) {
    switchFromRunning(0);
    return;
  }
  int const next = decide();
  if (next != running_) {
    switchFromRunning(next);  // a run ended by the chooser never resumes this worker
  }
}

void Simulation::sleep() {
  reachStep();
  before_ = shared_;
  record(Action::sleep);
}

void Simulation::reachObservedOperation() {
  reachStep();
  if (observing_) {
    captureBefore();
  }
}

void Simulation::captureBefore() {
  before_ = shared_;
  outputBefore_ = output_.text.size();
}

Action classifyOperation(std::string_view before, std::string_view after, bool printed) {
  if (printed) {
    return Action::print;
  }
  if (after == before) {
    return Action::read;
  }
  if (!before.empty() && after.size() > before.size() && after.substr(0, before.size()) == before) {
    return Action::append;
  }
  return Action::replace;
}

void Simulation::observeOperation() {
  record(classifyOperation(before_, shared_, output_.text.size() != outputBefore_));
}

// While replaying, only who made the step is kept: it decides what a preemption is.
void Simulation::record(Action action) {
  observed_.lastWorker = running_;
  observed_.lastWasSleep = action == Action::sleep;
  if (!observing_) {
    return;
  }
  WorkerProgress& progress = observed_.workers[running_ - 1];
  progress.last = action;
  if (action == Action::read) {
    ++progress.reads;
    progress.lastReading = shared_.size();
  } else if (action == Action::sleep) {
    progress.slept = true;
  }
  if (action == Action::append || action == Action::replace) {
    contentIdKnown_ = false;
  }
  Step step;
  step.worker = running_;
  step.action = action;
  step.contentBefore = before_;
  step.contentAfter = shared_;
  if (action == Action::print) {
    step.printed = std::string_view(output_.text).substr(outputBefore_);
  }
  chooser_->stepped(step);
}
