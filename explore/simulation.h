// One run of race-demo's two workers on a simulated platform: each worker is a fiber, and at
// every step (each acquisition of the string's lock, and worker 1's sleep) a Chooser decides
// which worker makes the next step. The simulation sees the workers only through the
// platform calls they make, and from those it tells what each step did.
#ifndef RACE_EXPLORE_SIMULATION_H
#define RACE_EXPLORE_SIMULATION_H

#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>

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

// What each worker has shown of its progress; with the string's content it is the state.
struct WorkerProgress {
  bool started = false;
  bool done = false;
  bool slept = false;
  std::uint32_t reads = 0;
  Action last = Action::none;
  std::uint64_t lastReading = 0;  // the length its latest read returned
};

struct StateKey {
  std::uint32_t content = 0;  // an interned string content
  std::uint64_t workers[2] = {0, 0};
  std::uint8_t lastWorker = 0;
  bool switchIsFree = false;
  bool operator==(StateKey const& other) const;
};

struct StateKeyHash {
  std::size_t operator()(StateKey const& key) const;
};

class Simulation;

// A point at which both workers can make the next step.
struct ChoicePoint {
  Simulation const& simulation;
  int lastWorker;     // who made the last step; 0 before the first
  bool switchIsFree;  // no step yet, or the last one was a sleep: giving way is no preemption

  // The worker that goes on when nobody says otherwise: the one that made the last step,
  // unless it just slept (then the other); worker 1 at the very start.
  int defaultChoice() const;
  StateKey key() const;
};

class Chooser {
 public:
  virtual ~Chooser() = default;
  // Returns 1 or 2 for the worker that makes the next step, or 0 to end the run here.
  virtual int choose(ChoicePoint const& point) = 0;
  virtual void stepped(Step const&) {}
};

class Simulation {
 public:
  Simulation();
  ~Simulation();
  Simulation(Simulation const&) = delete;
  Simulation& operator=(Simulation const&) = delete;

  // Runs thread1 and thread2 on a new empty string, as race-demo's driver does, until both
  // have ended (true) or the chooser ended the run (false).
  bool run(Chooser& chooser);

  std::string const& output() const { return output_.text; }
  std::string const& content() const { return shared_; }
  WorkerProgress const& progress(int worker) const { return workers_[worker - 1].progress; }

  // A small number that stands for `content`, the same for equal contents.
  std::uint32_t intern(std::string const& content) const;

  // The simulation that is running on this thread, if any.
  static Simulation* running();

  // The platform layer's calls, made by the workers on their fibers.
  ThreadHandle startThread(ThreadRoutine routine, void* argument);
  void waitForAll();
  void sleep();
  void beforeOperation();
  void afterOperation();

 private:
  struct Worker {
    Fiber fiber;
    ThreadRoutine routine = nullptr;
    void* argument = nullptr;
    WorkerProgress progress;
    Worker();
  };
  struct Capture : std::streambuf {
    std::string text;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;
  };

  static void workerMain(void* simulation);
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
  int lastWorker_ = 0;
  bool lastWasSleep_ = false;
  bool ended_ = false;
  Chooser* chooser_ = nullptr;
  std::string shared_;
  std::string before_;
  std::size_t outputBefore_ = 0;
  Capture output_;
  mutable std::unordered_map<std::string, std::uint32_t> contentIds_;
};

#endif
