// One run of race-demo's two workers on a simulated platform: each worker is a fiber, and at
// every step (each acquisition of the string's lock, and worker 1's sleep) a Chooser decides
// which worker makes the next step. The simulation sees the workers only through the
// platform calls they make, and from those it tells what each step did.
#ifndef RACE_EXPLORE_SIMULATION_H
#define RACE_EXPLORE_SIMULATION_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fiber.h"
#include "platform.h"

enum class Action : std::uint8_t { none, sleep, read, append, replace, print };

// What one step did, as the simulation observed it. The views are valid until the next step.
struct Step {
  int worker = 0;  // 1 or 2
  Action action = Action::none;
  std::string_view contentBefore;
  std::string_view contentAfter;
  std::string_view printed;  // for Action::print
};

// What an operation on the string did, told from its content before and after and from
// whether it printed: the simulation sees no more of a step than that.
Action classifyOperation(std::string_view before, std::string_view after, bool printed);

// What each worker has shown of its progress; with the string's content it is the state.
struct WorkerProgress {
  bool started = false;
  bool done = false;
  bool slept = false;
  std::uint32_t reads = 0;
  Action last = Action::none;
  std::uint64_t lastReading = 0;  // the length its latest read returned
};

// What the simulation has observed: with the fibers and the string, the whole state of a run.
struct Observed {
  WorkerProgress workers[2];
  int lastWorker = 0;  // who made the last step; 0 before the first
  bool lastWasSleep = false;
};

// For each point where both workers can go on, the worker that goes: 1 or 2.
using Choices = std::vector<std::uint8_t>;

// A point of an earlier run to go on from: the choices that lead to it, the last of them being
// the one to make there, and what the simulation had observed there before making it.
struct ResumePoint {
  Choices choices;
  Observed observed;
};

// A worker's progress in one word: what decides the worker's next step.
std::uint64_t packedProgress(WorkerProgress const& progress);
// A started worker's progress that packs to `packed` again, to take a run up from it.
WorkerProgress unpackedProgress(std::uint64_t packed);
// Whether a packed progress is that of a worker whose routine has returned.
inline bool packedDone(std::uint64_t packed) { return (packed >> 4 & 1) != 0; }

class Simulation;

// A point at which both workers can make the next step.
struct ChoicePoint {
  Simulation const& simulation;
  int lastWorker;     // who made the last step; 0 before the first
  bool switchIsFree;  // no step yet, or the last one was a sleep: giving way is no preemption

  // The worker that goes on when nobody says otherwise: the one that made the last step,
  // unless it just slept (then the other); worker 1 at the very start.
  int defaultChoice() const;
};

class Chooser {
 public:
  virtual ~Chooser() = default;
  // Returns 1 or 2 for the worker that makes the next step, or 0 to end the run here.
  virtual int choose(ChoicePoint const& point) = 0;
  // Called after each observed step.
  virtual void stepped(Step const&) {}
  // Called, while observing, when a worker's routine has returned after its last step.
  virtual void finished(int /*worker*/) {}
};

// A Simulation runs on the thread that made it. Several may run at once on several threads,
// once shareStandardOutput() has been called.
class Simulation {
 public:
  Simulation();
  ~Simulation();
  Simulation(Simulation const&) = delete;
  Simulation& operator=(Simulation const&) = delete;

  // Runs thread1 and thread2 on a new empty string, as race-demo's driver does, until both
  // have ended (true) or the chooser ended the run (false). With `from`, the run first
  // replays its choices as fast as it can, observing nothing and asking the chooser nothing,
  // and takes up what was observed there; the chooser is asked from the next point on.
  // Whatever a worker or the chooser throws ends the run and is thrown on from here.
  bool run(Chooser& chooser, ResumePoint const* from = nullptr);

  // What the workers printed in the observed steps: all of a run that resumes from nowhere.
  std::string const& output() const { return output_.text; }
  WorkerProgress const& progress(int worker) const { return observed_.workers[worker - 1]; }
  Observed const& observed() const { return observed_; }

  // A small number that stands for the string's content, the same for equal contents, and
  // the content a number stands for.
  std::uint32_t contentId() const;
  std::string const& content(std::uint32_t id) const { return contents_[id]; }

  // The simulation that is running on this thread, if any.
  static Simulation* running() { return running_simulation; }

  // std::cout is one object for the whole process, and the workers print to it. From this call
  // on, every worker operation of every simulation is made under one process-wide lock, with
  // std::cout writing into that simulation's capture, so that simulations may run on several
  // threads at once. A lone simulation, the explorer's, needs none of it. Call it before a
  // second thread starts a simulation.
  static void shareStandardOutput();

  // The platform layer's calls, made by the workers on their fibers. Replaying, a step costs
  // no more than following the next choice: that is nearly all an exploration does.
  ThreadHandle startThread(ThreadRoutine routine, void* argument);
  void waitForAll();
  void sleep();
  void beforeOperation() {
    reachOperation();
    if (outputShared_.load(std::memory_order_relaxed)) {
      takeStandardOutput();
    }
  }
  void afterOperation() {
    if (holdingOutput_) {
      giveBackStandardOutput();
    }
    if (observing_) {
      observeOperation();
    } else {
      observed_.lastWorker = running_;
      observed_.lastWasSleep = false;
    }
  }

 private:
  struct Worker {
    Fiber fiber;
    ThreadRoutine routine = nullptr;
    void* argument = nullptr;
    Worker();
  };
  // What the workers print. While replaying it is thrown away: those steps are not observed.
  struct Capture : std::streambuf {
    std::string text;
    bool discarding = false;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;
  };

  class RunningHere;
  static void workerMain(void* simulation);
  void reachOperation() {
    if (replayNext_ < replayLast_ && !starting_) {
      if (runnable_ == 2) {
        int const chosen = *replayNext_++;
        if (chosen != running_) {
          switchFromRunning(chosen);
          // The replay may have ended while this worker waited.
          if (observing_) {
            captureBefore();
          }
        }
        return;
      }
    }
    reachObservedOperation();
  }
  void takeStandardOutput();
  void giveBackStandardOutput();
  bool bothRunnable() const { return runnable_ == 2; }
  void reachObservedOperation();
  void captureBefore();
  void observeOperation();
  void reachStep();
  int decide();
  void switchFromRunning(int next);
  Fiber& fiberOf(int worker);
  void record(Action action);

  Fiber main_;
  Worker workers_[2];
  int running_ = 0;  // 0: the main fiber
  int started_ = 0;
  bool starting_ = false;
  Observed observed_;
  bool observing_ = true;
  bool ending_ = false;  // the chooser ended the run, which is being finished quietly
  ResumePoint const* resume_ = nullptr;
  std::uint8_t const* replayNext_ = nullptr;  // the next of resume_'s choices to follow
  std::uint8_t const* replayLast_ = nullptr;  // its last, where the replay ends
  int runnable_ = 0;                          // workers started and not yet ended
  Chooser* chooser_ = nullptr;
  std::exception_ptr failure_;  // what a worker's fiber threw, to be thrown on the main one
  bool holdingOutput_ = false;  // within an operation, holding the shared standard output
  std::streambuf* outsideOutput_ = nullptr;  // what std::cout wrote into before it
  std::string shared_;
  std::string before_;
  std::size_t outputBefore_ = 0;
  Capture output_;
  mutable std::unordered_map<std::string, std::uint32_t> contentIds_;
  mutable std::vector<std::string> contents_;  // by id
  mutable std::uint32_t contentId_ = 0;
  mutable bool contentIdKnown_ = false;  // false once the content may have changed
  static thread_local Simulation* running_simulation;
  static std::atomic<bool> outputShared_;
};

#endif
