// race-demo's driver and a worker file's workers on a simulated platform: each worker, and
// the driver, is a fiber on one OS thread, and each step a worker makes (from one platform
// call that can wait, or let another worker go first, to the next) is made only when asked
// for. A step starts from any World: the simulation puts back exactly the worker's saved
// stack, the string's content and the file's variables that the World names, runs the
// worker's own code to its next such call and saves what it left. So a search can take up
// any state it has met, and two simulations on two threads make the same steps alike.
#ifndef RACE_EXPLORE_SIMULATION_H
#define RACE_EXPLORE_SIMULATION_H

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "explore/simulation/crash_signals.h"
#include "explore/simulation/fiber.h"
#include "explore/simulation/memory_map.h"
#include "explore/simulation/shared_access.h"
#include "explore/simulation/tracked_allocations.h"
#include "explore/simulation/worker_library.h"
#include "explore/simulation/world.h"

namespace race_simulation {

// What a simulation needs of the worker file it runs.
class SimulatedProgram {
 public:
  virtual ~SimulatedProgram() = default;
  // The worker file compiled with race-demo's driver into a shared library.
  virtual std::string const& libraryPath() const = 0;
  virtual ProgramTables& tables() const = 0;
  // Where in the worker file code that stands at `frames` (addresses in the library file,
  // innermost first) is, for messages: "at line 30".
  virtual std::string placeOf(std::vector<std::uint64_t> const& frames) const = 0;
  // The line of the worker file that code at `frames` stands at; 0 where none is told.
  virtual int lineOf(std::vector<std::uint64_t> const& frames) const = 0;
  // The callee-saved registers that hold dead values where a platform call returns to
  // `address` (in the library file), as a mask of liveness::Register bits: a suspended
  // worker's point leaves them out.
  virtual std::uint8_t deadRegistersAt(std::uint64_t address) const = 0;
};

// Where worker code stands now, on the running fiber: return addresses, innermost first.
std::vector<std::uint64_t> framesHere();

class Simulation : public AccessRecorder {
 public:
  // Loads a copy of the library of its own and runs race-demo's driver until it waits for
  // the workers it started, each of which has run up to its first step. Throws Refusal when
  // the workers do what cannot be followed. `recordEvents`: whether each step records its
  // events in full (for the search for data races and for replay); otherwise a step only
  // notes whether worker code touched shared memory without holding the lock.
  explicit Simulation(SimulatedProgram const& program, bool recordEvents = false);
  ~Simulation();
  Simulation(Simulation const&) = delete;
  Simulation& operator=(Simulation const&) = delete;

  // Where every run begins.
  World const& start() const { return start_; }

  struct Made {
    World after;
    std::uint32_t printed = 0;  // the number of the text the step printed, plus 1; 0 for none
    StepEvents events;          // what it did to shared memory, where events are recorded
  };

  // What the workers did before the first step, up to their first steps: the driver
  // (worker 0) starting them, and what each did at once. Recorded with recordEvents only.
  StepEvents const& startEvents() const { return startEvents_; }
  // Some step made so far touched shared memory without holding the lock: then the lock
  // alone does not show the code to be free of data races.
  bool unlockedAccessSeen() const { return unlockedAccessSeen_; }
  // Worker `worker` makes its next step from `from`, in which it must be able to go on.
  // Throws Refusal when it does what cannot be followed, and whatever its code throws.
  Made step(World const& from, int worker);

  // The platform layer's calls on the running worker's behalf (simulated_platform.cpp).
  static Simulation* running();
  // `caller`: the return address into the worker code that called.
  // Lets go of the lock; or, where letting go is a choice, returns true and lets go of it
  // when the worker is resumed.
  bool unlock(void const* caller);
  // For tests: every unlock a point of choice, which race-free code does not need.
  void chooseAtEveryUnlock(bool on) { chooseAtUnlock_ = on; }
  void release(void* handle, void const* caller);
  void print(char const* text, std::size_t size);
  // Whether a print now is a choice: the running worker does not hold the lock.
  bool printEndsStep();
  void accessed(std::uintptr_t address, std::size_t size, AccessKind kind,
                std::uintptr_t returnAddress, void const* callerFrame) override;
  void atomic(std::uintptr_t address, int order, bool loads, bool stores) override;
  // What worker code threw out of its routine: the kind of call to suspend it with for good,
  // CallKind::crashed, or CallKind::failed where race-explore itself ran out or refused.
  CallKind threw(std::exception_ptr thrown);
  // Worker code ended the process (`what`: "calls exit(3)") where it stands now: suspends
  // the worker for good, its point a crash.
  [[noreturn]] void crash(std::string const& what);
  // The worker's code faulted (crash_signals.h): the same, for what the handler saw.
  [[noreturn]] void crashedBySignal();
  // The running step runs on past its budget: ends it where it stands now, a runaway step.
  [[noreturn]] void ranAway();
  // Worker code calls what race-explore cannot follow (`what`: " calls fork()"), where it
  // stands now: the search ends with a Refusal that names the line.
  [[noreturn]] void refuse(std::string const& what);
  // Worker code runs on this thread now, not the simulation's own or the driver's.
  static bool workerCodeRuns();
  // Worker code throws an exception from `frames` (return addresses).
  void throwing(std::vector<std::uint64_t> const& frames);
  // Worker code called pthread_create, from the places `frames` (return addresses).
  void startedOutside(std::vector<std::uint64_t> const& frames);

 private:
  static std::uint32_t driverMain(void* simulation);
  void runUntilStepEnds(int fiber, void* result);
  void* startWorker(PendingCall const& call);
  [[noreturn]] void failWith(std::string const& what, void const* caller);
  [[noreturn]] void failAt(std::string const& what, std::vector<std::uint64_t> const& frames);
  void putBack(World const& from, int worker);
  void writeStack(int worker, std::uint32_t point);
  void writeVariables(std::uint32_t variables);
  std::uint32_t pointOf(int worker);
  std::uint32_t variablesNow();
  void noteCharacters();
  void clearPastContent();
  struct SharedBytes {
    std::size_t writtenUpTo = 0;
    std::string bytes;
  };
  SharedBytes sharedBytes() const;
  void putBackBytes(SharedBytes const& bytes);
  void noteSharedRanges();
  StepEvent eventAt(std::uintptr_t address, std::size_t size) const;
  void noteEvent(StepEvent event, std::vector<std::uint64_t> frames);
  void tellLines();
  void checkKeptMemory(int worker);
  std::vector<std::uint64_t> framesOf(int worker) const;
  std::vector<std::uint64_t> framesFrom(int worker, std::uint64_t address,
                                        std::uint64_t frame) const;
  // The return addresses that lie in the library, as addresses of the library file.
  std::vector<std::uint64_t> inLibrary(std::vector<std::uint64_t> const& frames) const;
  std::string workerAt(int worker) const;
  std::string thrower() const;

  SimulatedProgram const& program_;
  ProgramTables& tables_;
  WorkerLibrary library_;
  std::unique_ptr<Fiber> fibers_[maxWorkers + 1];  // 0: the driver; then worker w at w
  PendingCall pending_[maxWorkers + 1] = {};
  MemoryMap memory_;
  unsigned (*runWorkers_)(std::string*, std::string*) = nullptr;
  char const* sharedBuffer_ = nullptr;
  std::string* shared_ = nullptr;  // the driver's sharedString, while it lives
  World start_;

  // What the fibers and the string hold now, by number, to put back only what differs.
  std::uint32_t live_[maxWorkers + 1] = {};
  std::uint32_t liveContent_ = 0;
  std::uint32_t liveVariables_ = 0;

  // The step in progress.
  int running_ = -1;
  int started_ = 0;
  int lockHolder_ = 0;
  std::uint32_t startedPoints_[maxWorkers + 1] = {};
  std::string output_;
  std::exception_ptr failure_;  // what ends the step: refused, or thrown by worker code
  TrackedAllocations allocations_;
  bool driverWaiting_ = false;

  // What the step did to shared memory, and where in the library each event's code stood.
  bool recording_ = false;
  bool chooseAtUnlock_ = false;
  bool touched_ = false;         // worker code touched shared memory since the last start began
  std::size_t writtenUpTo_ = 0;  // the buffer may hold bytes other than zero up to here
  bool unlockedAccessSeen_ = false;
  StepEvents events_;
  std::vector<std::vector<std::uint64_t>> eventFrames_;
  std::map<std::vector<std::uint64_t>, int> linesKnown_;
  StepEvents startEvents_;
  std::vector<std::uint64_t> printFrames_[maxWorkers + 1];  // where each last stopped to print
  std::vector<std::uint64_t> thrownFrom_;  // where worker code last threw, in the library
  // How the running worker's crash ended the process, and where, in the library.
  std::string crashWhat_;
  std::vector<std::uint64_t> crashFrames_;
  // Suspends the running worker for good with `kind` (CallKind::crashed or runaway).
  [[noreturn]] void endRunWith(CallKind kind, std::string const& what,
                               std::vector<std::uint64_t> frames);
  std::string describeFault(CrashSignal const& fault) const;
};

}  // namespace race_simulation

#endif
