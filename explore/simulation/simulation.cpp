// Steps are made by resuming a worker's fiber; the platform calls it makes on the way that do
// not end a step (starting a thread, letting go of the lock, printing) are served as they
// come, and a thread it starts runs at once up to its own first step.
#include "explore/simulation/simulation.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "explore/simulation/refusal.h"
#include "explore/simulation/register_liveness.h"
#include "explore/simulation/sanitizer_fibers.h"

namespace race_simulation {

namespace {

const std::size_t stackSize = 256 * 1024;
// What the shared string may hold: room enough for any threshold a learner sets.
const std::size_t sharedCapacity = 65536;

// race-demo's driver's entry in the library (driver.h).
char const runWorkersSymbol[] = "race_run_workers";

thread_local Simulation* runningSimulation = nullptr;

using saved_word::callerReturnAddress;
static_assert(saved_word::r14 - saved_word::r15 == liveness::r14 &&
                  saved_word::rbx - saved_word::r15 == liveness::rbx,
              "a point leaves out dead registers by the order the fiber saves them in");

// What a runaway step's point says it did.
char const runawayWhat[] = "runs on past its budget without reaching a platform call";

// The kind of call, its three arguments, then the saved stack: how a point is written.
const std::size_t pointHeader = 4 + 3 * bytesPerWrittenWord;

// While a simulation's step is made, the platform's calls on this thread reach it, and what
// worker code allocates is tracked.
class RunningHere {
 public:
  RunningHere(Simulation& simulation, TrackedAllocations& allocations)
      : outerSimulation_(runningSimulation), outerAllocations_(trackedAllocationsHere()) {
    runningSimulation = &simulation;
    trackedAllocationsHere() = &allocations;
  }
  ~RunningHere() {
    runningSimulation = outerSimulation_;
    trackedAllocationsHere() = outerAllocations_;
  }
  RunningHere(RunningHere const&) = delete;
  RunningHere& operator=(RunningHere const&) = delete;

 private:
  Simulation* outerSimulation_;
  TrackedAllocations* outerAllocations_;
};

// Worker code runs: what it allocates is recorded. The simulation drops runs of it halfway by
// design, so what they leave behind is no leak of race-explore's.
class WorkerCodeRuns {
 public:
  WorkerCodeRuns(TrackedAllocations& allocations, AccessRecorder& recorder, bool isWorker)
      : allocations_(allocations) {
    allocations_.recording = isWorker;
    accessRecorderHere() = isWorker ? &recorder : nullptr;
    sanitizer_fibers::ignoreLeaks(true);
  }
  ~WorkerCodeRuns() {
    allocations_.recording = false;
    accessRecorderHere() = nullptr;
    sanitizer_fibers::ignoreLeaks(false);
  }
  WorkerCodeRuns(WorkerCodeRuns const&) = delete;
  WorkerCodeRuns& operator=(WorkerCodeRuns const&) = delete;

 private:
  TrackedAllocations& allocations_;
};

std::string workerName(int worker) { return "worker " + std::to_string(worker); }

// The simulation's own work on a worker's behalf, within worker code: what it allocates is not
// the worker's.
class SimulationsOwnMemory {
 public:
  explicit SimulationsOwnMemory(TrackedAllocations& allocations)
      : allocations_(allocations), recording_(allocations.recording) {
    allocations_.recording = false;
  }
  ~SimulationsOwnMemory() { allocations_.recording = recording_; }
  SimulationsOwnMemory(SimulationsOwnMemory const&) = delete;
  SimulationsOwnMemory& operator=(SimulationsOwnMemory const&) = delete;

 private:
  TrackedAllocations& allocations_;
  bool recording_;
};

RACE_NOT_SANITIZED void copyBytes(char* to, char const* from, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    to[i] = from[i];
  }
}

}  // namespace

Simulation* Simulation::running() { return runningSimulation; }

Simulation::Simulation(SimulatedProgram const& program, bool recordEvents)
    : program_(program),
      tables_(program.tables()),
      library_(program.libraryPath()),
      recording_(recordEvents) {
  for (int i = 0; i <= maxWorkers; ++i) {
    fibers_[i] = std::make_unique<Fiber>(stackSize);
    AddressRange const stack{fibers_[i]->stackBottom(), fibers_[i]->stackTop()};
    memory_.set(i == 0 ? region::driverStack : region::firstWorkerStack + i - 1, stack);
  }
  memory_.set(region::library, library_.image());
  runWorkers_ =
      reinterpret_cast<unsigned (*)(std::string*, std::string*)>(library_.symbol(runWorkersSymbol));

  RunningHere const here(*this, allocations_);
  fibers_[0]->begin(reinterpret_cast<void*>(&Simulation::driverMain), this);
  runUntilStepEnds(0, nullptr);
  if (pending_[0].kind != CallKind::wait || shared_ == nullptr) {
    throw InternalError("race-demo's driver did not wait for its workers");
  }
  driverWaiting_ = true;
  clearPastContent();
  tellLines();
  startEvents_ = events_;
  for (int w = 1; w <= started_; ++w) {
    start_.worker[w - 1] = startedPoints_[w];
    live_[w] = startedPoints_[w];
  }
  start_.started = static_cast<std::uint8_t>(started_);
  noteCharacters();
  start_.content = tables_.texts.intern(*shared_);
  start_.variables = variablesNow();
  liveContent_ = start_.content;
  liveVariables_ = start_.variables;
}

// The driver is let go from its wait as if every worker had ended, so that it ends and its
// string goes as race-demo's does.
Simulation::~Simulation() {
  if (!driverWaiting_) {
    return;
  }
  RunningHere const here(*this, allocations_);
  try {
    running_ = 0;
    fibers_[0]->resume(nullptr);
  } catch (...) {
  }
}

std::uint32_t Simulation::driverMain(void* simulation) {
  auto* self = static_cast<Simulation*>(simulation);
  std::string sharedString;
  std::string failure;
  // One buffer for the string's whole life: a word that points into it then means the same
  // in every simulation, even one left behind in a register by the worker's last step.
  sharedString.reserve(sharedCapacity);
  std::memset(&sharedString[0], 0, sharedString.capacity() + 1);
  self->sharedBuffer_ = sharedString.data();
  self->shared_ = &sharedString;
  self->noteSharedRanges();
  self->runWorkers_(&sharedString, &failure);
  self->shared_ = nullptr;
  return 0;
}

Simulation::Made Simulation::step(World const& from, int worker) {
  RunningHere const here(*this, allocations_);
  putBack(from, worker);
  WorkerPoint const& at = tables_.points.note(from.worker[worker - 1]);
  if (at.call == CallKind::lock) {
    lockHolder_ = worker;
  } else if (at.call == CallKind::unlock) {
    lockHolder_ = 0;
  }
  bool const slept = at.call == CallKind::sleep;
  output_.clear();
  allocations_.live.clear();
  events_.clear();
  eventFrames_.clear();
  runUntilStepEnds(worker, nullptr);
  if (endsTheRun(pending_[worker].kind)) {
    allocations_.live.clear();  // the run ended, and what it held with it
  } else {
    checkKeptMemory(worker);
  }
  clearPastContent();
  tellLines();

  Made made;
  World& after = made.after;
  after = from;
  noteCharacters();
  after.worker[worker - 1] = pointOf(worker);
  for (int n = from.started + 1; n <= started_; ++n) {
    after.worker[n - 1] = startedPoints_[n];
    live_[n] = startedPoints_[n];
  }
  after.started = static_cast<std::uint8_t>(started_);
  after.content = tables_.texts.intern(*shared_);
  after.variables = variablesNow();
  after.lockHolder = static_cast<std::uint8_t>(lockHolder_);
  after.lastWorker = static_cast<std::uint8_t>(worker);
  after.lastWasSleep = slept;
  made.printed = output_.empty() ? 0 : tables_.texts.intern(output_) + 1;
  if (recording_) {
    made.events = events_;
  }
  live_[worker] = after.worker[worker - 1];
  liveContent_ = after.content;
  liveVariables_ = after.variables;
  return made;
}

void Simulation::runUntilStepEnds(int fiber, void* result) {
  for (;;) {
    running_ = fiber;
    PendingCall call;
    {
      WorkerCodeRuns const runs(allocations_, *this, fiber != 0);
      // Whichever thread runs the step needs a stack to take a fault on, an overflow's too.
      crash_signals::catchOnThisThread();
      crash_signals::setRunning(fibers_[fiber].get(), library_.image().begin, library_.image().end);
      call = fibers_[fiber]->resume(result);
      crash_signals::setRunning(nullptr);
    }
    fibers_[fiber]->forgetBelowSaved();
    pending_[fiber] = call;
    if (call.kind == CallKind::failed || failure_ != nullptr) {
      std::exception_ptr const failure = failure_;
      failure_ = nullptr;
      std::rethrow_exception(failure);
    }
    if (endsTheRun(call.kind) && fiber == 0) {
      throw Refusal("race-demo's driver ends the process before its workers run: " + crashWhat_);
    }
    if (call.kind != CallKind::start) {
      return;
    }
    result = startWorker(call);
  }
}

void* Simulation::startWorker(PendingCall const& call) {
  int const starter = running_;
  if (started_ == maxWorkers) {
    throw Refusal(workerAt(starter) + " starts a fifth thread: race-explore follows at most " +
                  std::to_string(maxWorkers) + " workers");
  }
  int const in = memory_.regionOf(call.arguments[1]);
  if (in >= region::firstWorkerStack) {
    throw Refusal(workerAt(starter) +
                  " starts a thread with the address of a variable on a worker's stack: "
                  "race-explore can follow only what workers share through the shared string "
                  "and the file's own variables");
  }
  int const n = ++started_;
  if (recording_) {
    StepEvent event;
    event.type = StepEvent::start;
    event.worker = static_cast<std::uint8_t>(starter);
    event.started = static_cast<std::uint8_t>(n);
    noteEvent(event, {});
  }
  // The new worker runs at once up to its first point of choice, which is sound while it
  // touches nothing another worker can see. Where it touches shared memory on the way, what it
  // did is undone, and its beginning is a point of choice like any other.
  SharedBytes const before = sharedBytes();
  std::size_t const eventsBefore = events_.size();
  std::size_t const keptBefore = allocations_.live.size();
  bool const touchedBefore = touched_;
  touched_ = false;
  fibers_[n]->begin(reinterpret_cast<void*>(call.arguments[0]),
                    reinterpret_cast<void*>(call.arguments[1]));
  runUntilStepEnds(n, nullptr);
  if (endsTheRun(pending_[n].kind)) {
    allocations_.live.resize(keptBefore);
  }
  if (touched_) {
    putBackBytes(before);
    started_ = n;  // with the threads it started on the way
    events_.resize(eventsBefore);
    eventFrames_.resize(eventsBefore);
    allocations_.live.resize(keptBefore);  // of a run given up, as the search gives up many
    fibers_[n]->begin(reinterpret_cast<void*>(call.arguments[0]),
                      reinterpret_cast<void*>(call.arguments[1]));
    pending_[n] = PendingCall();
    pending_[n].kind = CallKind::begin;
  }
  touched_ = touchedBefore;
  running_ = starter;
  noteCharacters();
  startedPoints_[n] = pointOf(n);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(n));
}

// The shared string's object and written characters, and the file's variables, byte for byte.
RACE_NOT_SANITIZED Simulation::SharedBytes Simulation::sharedBytes() const {
  SharedBytes bytes;
  auto const copy = [&](std::uintptr_t begin, std::size_t size) {
    std::size_t const at = bytes.bytes.size();
    bytes.bytes.resize(at + size);
    copyBytes(&bytes.bytes[at], reinterpret_cast<char const*>(begin), size);
  };
  bytes.writtenUpTo = writtenUpTo_;
  copy(reinterpret_cast<std::uintptr_t>(shared_), sizeof(std::string));
  copy(reinterpret_cast<std::uintptr_t>(sharedBuffer_), writtenUpTo_);
  for (AddressRange const& range : library_.variables()) {
    copy(range.begin, range.size());
  }
  return bytes;
}

RACE_NOT_SANITIZED void Simulation::putBackBytes(SharedBytes const& bytes) {
  std::size_t at = 0;
  auto const copy = [&](std::uintptr_t begin, std::size_t size) {
    copyBytes(reinterpret_cast<char*>(begin), &bytes.bytes[at], size);
    at += size;
  };
  copy(reinterpret_cast<std::uintptr_t>(shared_), sizeof(std::string));
  copy(reinterpret_cast<std::uintptr_t>(sharedBuffer_), bytes.writtenUpTo);
  if (writtenUpTo_ > bytes.writtenUpTo) {
    std::memset(const_cast<char*>(sharedBuffer_) + bytes.writtenUpTo, 0,
                writtenUpTo_ - bytes.writtenUpTo);
  }
  writtenUpTo_ = bytes.writtenUpTo;
  for (AddressRange const& range : library_.variables()) {
    copy(range.begin, range.size());
  }
}

// Called on the worker's own stack, in a platform call that does not end a step.
void Simulation::failWith(std::string const& what, void const* caller) {
  failAt(what, {reinterpret_cast<std::uint64_t>(caller) - library_.loadBias()});
}

// Called on the worker's own stack: `frames` are addresses of the library file.
RACE_NOT_THREAD_SANITIZED void Simulation::failAt(std::string const& what,
                                                  std::vector<std::uint64_t> const& frames) {
  std::string const place = program_.placeOf(frames);
  failure_ = std::make_exception_ptr(
      Refusal(workerName(running_) + (place.empty() ? "" : " (" + place + ")") + what));
  race_suspend_for_good(static_cast<std::uint32_t>(CallKind::failed));
}

bool Simulation::unlock(void const* caller) {
  if (running_ <= 0 || lockHolder_ != running_) {
    failWith(" lets go of the lock, which it does not hold", caller);
  }
  if (chooseAtUnlock_) {
    return true;  // let go of when the worker is resumed
  }
  lockHolder_ = 0;
  if (recording_) {
    StepEvent event;
    event.type = StepEvent::unlock;
    event.worker = static_cast<std::uint8_t>(running_);
    noteEvent(event, {});
  }
  return false;
}

void Simulation::release(void* handle, void const* caller) {
  auto const number = reinterpret_cast<std::uintptr_t>(handle);
  if (number > static_cast<std::uintptr_t>(started_)) {
    failWith(" releases a handle that startThread did not give", caller);
  }
}

// What a print inserts is read from where it lies: the shared string's characters, when the
// worker prints them as a std::string, whose bytes no instrumented code reads.
void Simulation::print(char const* text, std::size_t size) {
  SimulationsOwnMemory const own(allocations_);
  output_.append(text, size);
  auto const address = reinterpret_cast<std::uintptr_t>(text);
  if (running_ > 0 && covers(address, size)) {
    if (!recording_) {
      unlockedAccessSeen_ = unlockedAccessSeen_ || lockHolder_ != running_;
    } else {
      StepEvent event = eventAt(address, size);
      event.kind = AccessKind::read;
      noteEvent(event, inLibrary(framesHere()));
    }
  }
}

// Where the worker stands is noted now: its frames pass through the standard library's
// stream code, which keeps no frame pointers to walk once it is suspended.
bool Simulation::printEndsStep() {
  if (running_ <= 0 || lockHolder_ == running_) {
    return false;
  }
  SimulationsOwnMemory const own(allocations_);
  printFrames_[running_] = inLibrary(framesHere());
  return true;
}

// On the worker's fiber, in the instrumentation's call: kept short, since most steps of
// race-free code come here only to be told that the worker holds the lock.
void Simulation::accessed(std::uintptr_t address, std::size_t size, AccessKind kind,
                          std::uintptr_t returnAddress, void const* callerFrame) {
  if (running_ <= 0) {
    return;
  }
  touched_ = true;
  auto const characters = reinterpret_cast<std::uintptr_t>(sharedBuffer_);
  if (kind == AccessKind::write && address >= characters &&
      address + size - characters > writtenUpTo_) {
    writtenUpTo_ = std::min<std::size_t>(address + size - characters, sharedCapacity + 1);
  }
  if (!recording_) {
    unlockedAccessSeen_ = unlockedAccessSeen_ || lockHolder_ != running_;
    return;
  }
  SimulationsOwnMemory const own(allocations_);
  StepEvent event = eventAt(address, size);
  event.kind = kind;
  noteEvent(event,
            framesFrom(running_, returnAddress, reinterpret_cast<std::uintptr_t>(callerFrame)));
}

// The memory order as the compiler numbers it: relaxed 0, consume 1, acquire 2, release 3,
// acq_rel 4, seq_cst 5.
void Simulation::atomic(std::uintptr_t address, int order, bool loads, bool stores) {
  if (running_ > 0) {
    touched_ = true;
  }
  if (running_ <= 0 || !recording_) {
    return;
  }
  SimulationsOwnMemory const own(allocations_);
  StepEvent event = eventAt(address, 1);
  event.type = StepEvent::atomic;
  event.end = event.begin;
  event.acquires = loads && order != 0 && order != 3;
  event.releases = stores && order >= 3;
  event.updates = loads && stores;
  noteEvent(event, {});
}

StepEvent Simulation::eventAt(std::uintptr_t address, std::size_t size) const {
  StepEvent event;
  event.worker = static_cast<std::uint8_t>(running_);
  int const region = memory_.regionOf(address);
  std::uintptr_t const base = memory_.range(region).begin;
  event.region = static_cast<std::uint8_t>(region);
  event.begin = static_cast<std::uint32_t>(address - base);
  event.end = static_cast<std::uint32_t>(address + size - base);
  return event;
}

// What the lists of events take is the simulation's memory, not the worker's.
void Simulation::noteEvent(StepEvent event, std::vector<std::uint64_t> frames) {
  SimulationsOwnMemory const own(allocations_);
  events_.push_back(event);
  eventFrames_.push_back(std::move(frames));
}

// The lines of the step's events, once it has ended: found by addr2line the first time a
// place is met, so never on a worker's fiber.
void Simulation::tellLines() {
  for (std::size_t i = 0; i < events_.size(); ++i) {
    std::vector<std::uint64_t> const& frames = eventFrames_[i];
    if (frames.empty()) {
      continue;
    }
    auto const known = linesKnown_.find(frames);
    if (known != linesKnown_.end()) {
      events_[i].line = known->second;
    } else {
      events_[i].line = program_.lineOf(frames);
      linesKnown_.emplace(frames, events_[i].line);
    }
  }
}

// The shared string and its characters, and the file's variables: what workers share.
void Simulation::noteSharedRanges() {
  std::uintptr_t begins[maxRanges];
  std::uintptr_t ends[maxRanges];
  auto const object = reinterpret_cast<std::uintptr_t>(shared_);
  auto const characters = reinterpret_cast<std::uintptr_t>(shared_->data());
  begins[0] = object;
  ends[0] = object + sizeof(std::string);
  begins[1] = characters;
  ends[1] = characters + shared_->capacity() + 1;
  int count = 2;
  std::vector<AddressRange> const& variables = library_.variables();
  if (variables.size() <= static_cast<std::size_t>(maxRanges - count)) {
    for (AddressRange const& range : variables) {
      begins[count] = range.begin;
      ends[count++] = range.end;
    }
  } else {
    begins[count] = variables.front().begin;
    ends[count++] = variables.back().end;
  }
  setRanges(begins, ends, count);
}

// An exception that leaves a thread's routine ends the real process (std::terminate).
CallKind Simulation::threw(std::exception_ptr thrown) {
  if (failure_ != nullptr) {
    return CallKind::failed;  // what the code threw came of a refusal already made
  }
  try {
    std::rethrow_exception(thrown);
  } catch (std::bad_alloc const&) {
    failure_ = thrown;  // race-explore itself is out of memory
    return CallKind::failed;
  } catch (std::exception const& exception) {
    crashWhat_ = std::string("an exception leaves its routine: ") + exception.what();
  } catch (...) {
    crashWhat_ = "an exception leaves its routine";
  }
  crashFrames_ = thrownFrom_;
  return CallKind::crashed;
}

bool Simulation::workerCodeRuns() {
  TrackedAllocations* const tracked = trackedAllocationsHere();
  return runningSimulation != nullptr && tracked != nullptr && tracked->recording;
}

RACE_NOT_THREAD_SANITIZED void Simulation::crash(std::string const& what) {
  endRunWith(CallKind::crashed, what, inLibrary(framesHere()));
}

RACE_NOT_THREAD_SANITIZED void Simulation::crashedBySignal() {
  CrashSignal const& fault = crash_signals::last();
  std::vector<std::uint64_t> frames =
      inLibrary(std::vector<std::uint64_t>(fault.frames, fault.frames + fault.frameCount));
  if (fault.signal == crash_signals::runawaySignal) {
    endRunWith(CallKind::runaway, runawayWhat, std::move(frames));
  }
  endRunWith(CallKind::crashed, describeFault(fault), std::move(frames));
}

RACE_NOT_THREAD_SANITIZED void Simulation::ranAway() {
  endRunWith(CallKind::runaway, runawayWhat, inLibrary(framesHere()));
}

RACE_NOT_THREAD_SANITIZED void Simulation::endRunWith(CallKind kind, std::string const& what,
                                                      std::vector<std::uint64_t> frames) {
  crashWhat_ = what;
  crashFrames_ = std::move(frames);
  race_suspend_for_good(static_cast<std::uint32_t>(kind));
}

RACE_NOT_THREAD_SANITIZED void Simulation::refuse(std::string const& what) {
  failAt(what, inLibrary(framesHere()));
}

namespace {

char const* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE (an arithmetic fault: a division by zero, say)";
    case SIGILL:
      return "SIGILL (an instruction the processor refuses)";
    case SIGTRAP:
      return "SIGTRAP (a breakpoint)";
    case SIGABRT:
      return "SIGABRT (abort)";
    default:
      return "SIGSYS";
  }
}

}  // namespace

// Told the same in every simulation: an address other than a null one's is told by what it
// lies in, as each simulation has its stacks and its copy of the library elsewhere.
std::string Simulation::describeFault(CrashSignal const& fault) const {
  std::string what = signalName(fault.signal);
  if (fault.overflow) {
    return what + ": the worker's stack overflows";
  }
  if (fault.signal != SIGSEGV && fault.signal != SIGBUS) {
    return what;
  }
  if (fault.address < 65536) {
    char address[32];
    std::snprintf(address, sizeof address, "%#zx", static_cast<std::size_t>(fault.address));
    return what + ": address " + (fault.address == 0 ? std::string("0x0") : address);
  }
  switch (int const in = memory_.regionOf(fault.address)) {
    case region::outside:
      return what + ": an address outside any object";
    case region::library:
      return what + ": an address in the program's code or variables";
    case region::characters:
      return what + ": an address in the shared string's characters";
    case region::driverStack:
      return what + ": an address on race-demo's driver's stack";
    default:
      return what + ": an address on " + workerName(in - region::firstWorkerStack + 1) + "'s stack";
  }
}

void Simulation::throwing(std::vector<std::uint64_t> const& frames) {
  SimulationsOwnMemory const own(allocations_);
  thrownFrom_ = inLibrary(frames);
}

// "worker 2 (at line 30)", where its code threw.
std::string Simulation::thrower() const {
  std::string const place = program_.placeOf(thrownFrom_);
  return workerName(running_) + (place.empty() ? "" : " (" + place + ")");
}

void Simulation::startedOutside(std::vector<std::uint64_t> const& frames) {
  std::string const place = program_.placeOf(inLibrary(frames));
  failure_ = std::make_exception_ptr(
      Refusal(workerName(running_) + (place.empty() ? "" : " (" + place + ")") +
              " starts a thread of its own, not through startThread: race-explore can follow "
              "only the threads that platform.h starts"));
}

void Simulation::putBack(World const& from, int worker) {
  if (liveContent_ != from.content) {
    std::string const& content = tables_.texts.bytes(from.content);
    writtenUpTo_ = std::max(writtenUpTo_, content.size() + 1);
    shared_->assign(content);
    liveContent_ = from.content;
  }
  clearPastContent();
  noteCharacters();
  if (liveVariables_ != from.variables) {
    writeVariables(from.variables);
    liveVariables_ = from.variables;
  }
  if (live_[worker] != from.worker[worker - 1]) {
    writeStack(worker, from.worker[worker - 1]);
    live_[worker] = from.worker[worker - 1];
  }
  lockHolder_ = from.lockHolder;
  started_ = from.started;
}

void Simulation::writeStack(int worker, std::uint32_t point) {
  std::string const& written = tables_.points.bytes(point);
  std::size_t const words = (written.size() - pointHeader) / bytesPerWrittenWord;
  std::uint64_t* const saved = fibers_[worker]->replaceSaved(words);
  memory_.read(written.data() + pointHeader, words, saved);
}

namespace {

// The variables of the file as the parts of each range: the bytes before its first whole
// word, the words, the bytes after the last.
struct RangeParts {
  std::uintptr_t head;  // first word-aligned address
  std::uintptr_t tail;  // end of the last whole word
};

RangeParts partsOf(AddressRange const& range) {
  std::uintptr_t const head = (range.begin + 7) & ~std::uintptr_t{7};
  std::uintptr_t const tail = range.end & ~std::uintptr_t{7};
  return head <= tail ? RangeParts{head, tail} : RangeParts{range.end, range.end};
}

}  // namespace

RACE_NOT_SANITIZED std::uint32_t Simulation::variablesNow() {
  std::string written;
  for (AddressRange const& range : library_.variables()) {
    RangeParts const parts = partsOf(range);
    std::size_t const at = written.size();
    written.resize(at + (parts.head - range.begin));
    copyBytes(&written[at], reinterpret_cast<char const*>(range.begin), parts.head - range.begin);
    auto const* words = reinterpret_cast<std::uint64_t const*>(parts.head);
    std::size_t const count = (parts.tail - parts.head) / 8;
    for (std::size_t i = 0; i < count; ++i) {
      if (memory_.regionOf(words[i]) >= region::firstWorkerStack) {
        throw Refusal(
            "a variable of the worker file holds the address of a variable on a "
            "worker's stack: race-explore can follow only what workers share through "
            "the shared string and the file's own variables");
      }
    }
    memory_.write(words, count, written);
    std::size_t const end = written.size();
    written.resize(end + (range.end - parts.tail));
    copyBytes(&written[end], reinterpret_cast<char const*>(parts.tail), range.end - parts.tail);
  }
  return tables_.variables.intern(written);
}

RACE_NOT_SANITIZED void Simulation::writeVariables(std::uint32_t variables) {
  std::string const& written = tables_.variables.bytes(variables);
  std::size_t at = 0;
  for (AddressRange const& range : library_.variables()) {
    RangeParts const parts = partsOf(range);
    copyBytes(reinterpret_cast<char*>(range.begin), &written[at], parts.head - range.begin);
    at += parts.head - range.begin;
    std::size_t const count = (parts.tail - parts.head) / 8;
    memory_.read(&written[at], count, reinterpret_cast<std::uint64_t*>(parts.head));
    at += count * bytesPerWrittenWord;
    copyBytes(reinterpret_cast<char*>(parts.tail), &written[at], range.end - parts.tail);
    at += range.end - parts.tail;
  }
}

// The buffer's bytes past the string's end are zero between steps, so that what a step finds
// there is the same from every way to a state: a worker whose code races may read them.
void Simulation::clearPastContent() {
  std::size_t const end = shared_->size() + 1;
  if (writtenUpTo_ > end) {
    std::memset(&(*shared_)[0] + end, 0, writtenUpTo_ - end);
  }
  writtenUpTo_ = end;
}

void Simulation::noteCharacters() {
  if (shared_->data() != sharedBuffer_) {
    throw Refusal(workerName(running_) + " gives the shared string more than " +
                  std::to_string(sharedCapacity) +
                  " characters, or a buffer of another string (a move or a swap): race-explore "
                  "follows the shared string in one buffer of that size");
  }
  auto const begin = reinterpret_cast<std::uintptr_t>(shared_->data());
  memory_.set(region::characters, AddressRange{begin, begin + shared_->capacity() + 1});
}

std::uint32_t Simulation::pointOf(int worker) {
  PendingCall const& call = pending_[worker];
  if (call.kind == CallKind::end) {
    return ended;
  }
  if (endsTheRun(call.kind)) {
    // A crash ends the run: its point is what happened and where, not the stack.
    WorkerPoint point;
    point.call = call.kind;
    point.crash = crashWhat_;
    point.frames = crashFrames_;
    std::string written(4, '\0');
    auto const kind = static_cast<std::uint32_t>(call.kind);
    std::memcpy(&written[0], &kind, 4);
    written += crashWhat_;
    written.push_back('\0');
    if (call.kind == CallKind::runaway) {
      // Where a runaway step is stopped is wherever the watchdog found it: only its line is
      // the same from one run to the next.
      written += std::to_string(program_.lineOf(crashFrames_));
    } else {
      for (std::uint64_t frame : crashFrames_) {
        written.append(reinterpret_cast<char const*>(&frame), sizeof frame);
      }
    }
    return tables_.points.intern(written, point);
  }
  std::size_t const words = fibers_[worker]->savedWords();
  std::uint64_t* const saved = fibers_[worker]->replaceSaved(words);
  // The registers that no path from the call reads again are zeros, in the point and on the
  // stack itself: two points that differ only in them are one, and what the worker does next
  // depends on the point alone, not on what it left in them.
  if (call.kind != CallKind::begin && words > callerReturnAddress &&
      library_.image().holds(saved[callerReturnAddress])) {
    std::uint8_t const dead =
        program_.deadRegistersAt(saved[callerReturnAddress] - library_.loadBias());
    for (unsigned reg = 0; reg < liveness::registerCount; ++reg) {
      if ((dead >> reg & 1) != 0) {
        saved[saved_word::r15 + reg] = 0;
      }
    }
  }
  for (std::size_t i = 0; i < words; ++i) {
    int const in = memory_.regionOf(saved[i]);
    if (in >= region::firstWorkerStack && in != region::firstWorkerStack + worker - 1) {
      throw Refusal(workerAt(worker) +
                    " holds the address of a variable on another worker's "
                    "stack: race-explore can follow only what workers share through the shared "
                    "string and the file's own variables");
    }
  }
  // Only the arguments the call takes: the other registers hold whatever the caller left.
  std::uint64_t arguments[3] = {0, 0, 0};
  if (call.kind == CallKind::sleep) {
    arguments[0] = call.arguments[0] & 0xFFFFFFFFu;
  } else if (call.kind == CallKind::wait) {
    arguments[0] = call.arguments[0];
    arguments[1] = call.arguments[1] & 0xFFFFFFFFu;
  }
  std::string written(4, '\0');
  auto const kind = static_cast<std::uint32_t>(call.kind);
  std::memcpy(&written[0], &kind, 4);
  memory_.write(arguments, 3, written);
  memory_.write(saved, words, written);

  WorkerPoint point;
  point.call = call.kind;
  if (call.kind == CallKind::sleep) {
    point.sleepMilliseconds = static_cast<std::uint32_t>(call.arguments[0]);
  } else if (call.kind == CallKind::wait) {
    auto const* handles = reinterpret_cast<void* const*>(call.arguments[0]);
    for (std::uint64_t i = 0; i < static_cast<std::uint32_t>(call.arguments[1]); ++i) {
      auto const number = reinterpret_cast<std::uintptr_t>(handles[i]);
      if (number > static_cast<std::uintptr_t>(started_)) {
        throw Refusal(workerAt(worker) + " waits for a handle that startThread did not give");
      }
      if (number != 0) {
        point.waitsFor =
            static_cast<std::uint8_t>(point.waitsFor | workerBit(static_cast<int>(number)));
      }
    }
  }
  point.frames = call.kind == CallKind::print ? printFrames_[worker] : framesOf(worker);
  return tables_.points.intern(written, point);
}

void Simulation::checkKeptMemory(int worker) {
  for (TrackedAllocation const& kept : allocations_.live) {
    if (kept.memory != static_cast<void*>(shared_->data())) {
      std::string const place = program_.placeOf(inLibrary(kept.frames));
      throw Refusal(workerName(worker) + " keeps memory that it allocated" +
                    (place.empty() ? "" : " " + place) + " (" + std::to_string(kept.bytes) +
                    " bytes) past its step: race-explore can follow only the shared string and "
                    "the file's own variables, not memory a worker holds for itself");
    }
  }
}

std::vector<std::uint64_t> Simulation::inLibrary(std::vector<std::uint64_t> const& frames) const {
  std::vector<std::uint64_t> found;
  for (std::uint64_t address : frames) {
    if (library_.image().holds(address)) {
      found.push_back(address - library_.loadBias());
    }
  }
  return found;
}

// The return addresses into the library of the frames on a suspended worker's stack,
// innermost first, by the frame pointers the library is compiled to keep.
std::vector<std::uint64_t> Simulation::framesOf(int worker) const {
  Fiber const& fiber = *fibers_[worker];
  if (fiber.savedWords() <= callerReturnAddress || pending_[worker].kind == CallKind::begin) {
    return {};
  }
  std::uint64_t const* const saved = fiber.saved();
  return framesFrom(worker, saved[callerReturnAddress], saved[saved_word::rbp]);
}

// The library's return addresses from `address` on, through the frame pointers of worker
// `worker`'s stack from `frame`, as addresses of the library file.
std::vector<std::uint64_t> Simulation::framesFrom(int worker, std::uint64_t address,
                                                  std::uint64_t frame) const {
  std::vector<std::uint64_t> frames;
  Fiber const& fiber = *fibers_[worker];
  AddressRange const code = library_.image();
  for (int depth = 0; depth < 64 && code.holds(address); ++depth) {
    frames.push_back(address - library_.loadBias());
    if (frame < fiber.stackBottom() || frame + 16 > fiber.stackTop() || frame % 8 != 0) {
      break;
    }
    auto const* link = reinterpret_cast<std::uint64_t const*>(frame);
    address = link[1];
    frame = link[0];
  }
  return frames;
}

// "worker 2 (at line 30)", where it stands now.
std::string Simulation::workerAt(int worker) const {
  if (worker <= 0) {
    return "race-demo's driver";
  }
  std::string const place = program_.placeOf(framesOf(worker));
  return workerName(worker) + (place.empty() ? "" : " (" + place + ")");
}

}  // namespace race_simulation
