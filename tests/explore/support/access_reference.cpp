/*
 * Finds the data races of small modelled programs by walking every state their workers can reach,
 * one shared access or synchronisation at a time. The model builders at the end turn a program's
 * text into a list of operations for each worker, with line numbers looked up in that text. The
 * search then copies a state, lets one worker take one step in the copy, and goes on from there
 * unless an equal state was met before. Vector clocks, passed on by locks, starts and waits, tell
 * what a worker knows of the others; an overlapping access it does not know, with a write on
 * either side, is a race.
 */
#include "tests/explore/support/access_reference.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace explore_test_support {

namespace raceref {

// Puts the lesser access first, so that a race met from either side gives the same pair and a set
// holds it once.
AccessPair pairOf(Access one, Access other) {
  return other < one ? AccessPair{other, one} : AccessPair{one, other};
}

namespace {

std::string describe(Access const& access) {
  return "worker " + std::to_string(access.worker) + (access.writes ? " writes" : " reads") +
         " at line " + std::to_string(access.line);
}

}  // namespace

std::string describe(AccessPair const& pair) {
  return describe(pair.first) + " / " + describe(pair.second);
}

std::string describe(std::set<AccessPair> const& pairs) {
  if (pairs.empty()) {
    return "none\n";
  }
  std::string out;
  for (AccessPair const& pair : pairs) {
    out += "  " + describe(pair) + "\n";
  }
  return out;
}

namespace {

WorkerCode::Operation operationOf(WorkerCode::Operation::Kind kind, int line = 0) {
  WorkerCode::Operation operation;
  operation.kind = kind;
  operation.line = line;
  return operation;
}

}  // namespace

void WorkerCode::add(Operation operation) { operations_.push_back(std::move(operation)); }

void WorkerCode::sleep() { add(operationOf(Operation::sleep)); }
void WorkerCode::lock() { add(operationOf(Operation::lock)); }
void WorkerCode::unlock() { add(operationOf(Operation::unlock)); }

// Workers are numbered from 1. The first two run from the beginning, so a step that starts a
// worker throws for any number below 3.
void WorkerCode::start(int worker) {
  Operation operation = operationOf(Operation::start);
  operation.other = worker;
  add(operation);
}

void WorkerCode::waitFor(int worker) {
  Operation operation = operationOf(Operation::waitFor);
  operation.other = worker;
  add(operation);
}

void WorkerCode::readLength(int line) { add(operationOf(Operation::readLength, line)); }

void WorkerCode::assign(int line, std::string const& text) {
  Operation operation = operationOf(Operation::assign, line);
  operation.text = text;
  add(operation);
}

void WorkerCode::append(int line, std::string const& text) {
  Operation operation = operationOf(Operation::append, line);
  operation.text = text;
  add(operation);
}

void WorkerCode::readPointer(int line) { add(operationOf(Operation::readPointer, line)); }
void WorkerCode::readCharacters(int line) { add(operationOf(Operation::readCharacters, line)); }

// Two operations, not one, so another worker can change the characters after the pointer was read
// and before they are.
void WorkerCode::print(int line) {
  readPointer(line);
  readCharacters(line);
}

void WorkerCode::increment(int line, int variable) {
  Operation operation = operationOf(Operation::increment, line);
  operation.other = variable;
  add(operation);
}

void WorkerCode::write(int line, int variable, int value) {
  Operation operation = operationOf(Operation::write, line);
  operation.other = variable;
  operation.value = value;
  add(operation);
}

void WorkerCode::read(int line, int variable) {
  Operation operation = operationOf(Operation::read, line);
  operation.other = variable;
  add(operation);
}

// Returns the jump's own index, to be handed to land() once the place to jump to is reached. The
// test uses what the last readLength or read kept, and uses it up: a second conditional jump needs
// a read of its own.
int WorkerCode::jumpIfKept(Compare compare, long value) {
  Operation operation = operationOf(Operation::jump);
  operation.conditional = true;
  operation.compare = compare;
  operation.value = value;
  add(operation);
  return static_cast<int>(operations_.size()) - 1;
}

int WorkerCode::jump() {
  add(operationOf(Operation::jump));
  return static_cast<int>(operations_.size()) - 1;
}

// The target is the index the next added operation will get. With nothing added after, it equals
// the number of operations, and taking the jump ends the worker.
void WorkerCode::land(int jump) {
  operations_.at(jump).target = static_cast<int>(operations_.size());
}

namespace {

using Operation = WorkerCode::Operation;

const int mostWorkers = 4;
const long capacity = 65536;  // the buffer reserved for the string's characters

// Addresses of shared memory, one space for all of it. The string object as libstdc++ lays
// it out on x86-64: the data pointer, the length, the capacity, 8 bytes each; then the
// characters, and the file's variables (ints) well apart from it and from each other.
const long pointerField = 0;
const long lengthField = 8;
const long capacityField = 16;
const long fieldSize = 8;
// The ranges cannot meet: the characters end at most at 1048576 + 65536 = 1114112, well below the
// variables at 16777216.
const long charactersAt = 1L << 20;
const long variablesAt = 1L << 24;
const long variableSize = 4;
// Wider than a variable, so neighbours never share a byte: variable 0 takes bytes 0 to 3 past the
// start, variable 1 bytes 8 to 11.
const long variableSpacing = 8;

long variableAddress(int variable) { return variablesAt + variable * variableSpacing; }

// How many steps an operation takes: one for each access or synchronisation.
int stepsOf(Operation const& operation) {
  // The counts for assign, append and increment must match the steps that Run::step() tells apart.
  // A count too low would leave out the last accesses, one too high would add steps that do
  // nothing. A jump has none, as settle() takes it along with the step before.
  switch (operation.kind) {
    case Operation::assign:
      return 5;
    case Operation::append:
      return 6;
    case Operation::increment:
      return 2;
    case Operation::jump:
      return 0;
    default:
      return 1;
  }
}

using Clock = std::array<std::uint16_t, mostWorkers>;  // a tick for each worker, w at w - 1

// Takes the greater tick for each worker, so nothing known before is forgotten: {3, 1, 0, 0}
// joined with {2, 4, 0, 0} gives {3, 4, 0, 0}.
void join(Clock& into, Clock const& from) {
  for (int i = 0; i < mostWorkers; ++i) {
    into[i] = std::max(into[i], from[i]);
  }
}

// Bytes [begin, end) last accessed, in one way, at `epoch` of the accessing worker's clock.
struct Span {
  long begin;
  long end;
  std::uint16_t epoch;
};

using Spans = std::vector<Span>;  // sorted, apart, neighbours of one epoch merged

// Sets the epoch of [begin, end) in `spans`, keeping them in their form.
void mark(Spans& spans, long begin, long end, std::uint16_t epoch) {
  // Marking [4, 6) with epoch 2 in the single span [0, 10) of epoch 1 gives [0, 4) of 1, [4, 6) of
  // 2 and [6, 10) of 1. That is the most a mark can add, two spans. The form must stay unique,
  // because keyOf() writes the spans out and equal histories have to give equal keys.
  Spans out;
  out.reserve(spans.size() + 2);
  // Drops empty pieces and joins a piece to the one before when they touch and share an epoch. The
  // callers rely on both: they hand over cut pieces without checking them, and an empty mark
  // inside a span leaves it whole again.
  auto put = [&out](Span span) {
    if (span.begin >= span.end) {
      return;
    }
    if (!out.empty() && out.back().end == span.begin && out.back().epoch == span.epoch) {
      out.back().end = span.end;
    } else {
      out.push_back(span);
    }
  };
  bool placed = false;
  for (Span const& span : spans) {
    if (span.end <= begin || span.begin >= end) {
      // The new span goes in once, before the first old span that lies wholly after it, which
      // keeps the list sorted.
      if (!placed && span.begin >= end) {
        put({begin, end, epoch});
        placed = true;
      }
      put(span);
      continue;
    }
    // An overlapped span keeps what sticks out on either side of the mark; a side that does not
    // stick out comes out empty or reversed, and put() drops it.
    put({span.begin, begin, span.epoch});
    if (!placed) {
      put({begin, end, epoch});
      placed = true;
    }
    put({end, span.end, span.epoch});
  }
  // Reached when every old span ends at or before the mark, or there is none.
  if (!placed) {
    put({begin, end, epoch});
  }
  spans = std::move(out);
}

enum class Status : std::uint8_t { notStarted, running, ended };

struct WorkerState {
  Status status = Status::notStarted;
  std::uint16_t at = 0;   // the operation
  std::uint8_t step = 0;  // within it
  long scratch = 0;       // what an operation read for its own later steps
  long kept = 0;          // the value last kept, for a jump
};

// Holds values, no pointers into itself, so a plain copy makes an independent branch of the
// search. Worker w is at index w - 1 in the arrays, and a lock holder of 0 means the lock is free.
struct State {
  std::array<WorkerState, mostWorkers> workers;
  std::array<Clock, mostWorkers> clocks{};
  Clock lockClock{};
  int lockHolder = 0;
  long length = 0;
  std::string characters;  // the buffer from its start; zero bytes beyond it
  std::vector<long> variables;
  // For each worker, line and kind, the epoch at which each byte was last so accessed. The
  // last is enough: a worker's later accesses have epochs at least as high, so whoever does
  // not know an earlier one does not know the last either.
  std::map<Access, Spans> history;
  bool raced = false;  // some race was met on the way here
};

// Every number takes the same width, so numbers written one after another need no separator.
void putNumber(std::string& key, long number) {
  key.append(reinterpret_cast<char const*>(&number), sizeof number);
}

// Everything in the state, written out so that equal states give equal keys.
std::string keyOf(State const& state) {
  std::string key;
  for (int w = 0; w < mostWorkers; ++w) {
    WorkerState const& worker = state.workers[w];
    putNumber(key, static_cast<long>(worker.status));
    putNumber(key, worker.at);
    putNumber(key, worker.step);
    putNumber(key, worker.scratch);
    putNumber(key, worker.kept);
    for (std::uint16_t tick : state.clocks[w]) {
      putNumber(key, tick);
    }
  }
  for (std::uint16_t tick : state.lockClock) {
    putNumber(key, tick);
  }
  putNumber(key, state.lockHolder);
  putNumber(key, state.length);
  // The size goes before the characters, and likewise before each list of spans, so that bytes of
  // one part cannot be taken for the next. The number of variables is the same throughout a run
  // and needs no writing.
  putNumber(key, static_cast<long>(state.characters.size()));
  key += state.characters;
  for (long value : state.variables) {
    putNumber(key, value);
  }
  for (auto const& [access, spans] : state.history) {
    putNumber(key, access.worker);
    putNumber(key, access.line);
    putNumber(key, access.writes);
    putNumber(key, static_cast<long>(spans.size()));
    for (Span const& span : spans) {
      putNumber(key, span.begin);
      putNumber(key, span.end);
      putNumber(key, span.epoch);
    }
  }
  // Part of the key because it decides whether later races count as first ones: the same memory
  // and clocks reached with and without a race must both be explored.
  putNumber(key, state.raced);
  return key;
}

// A depth-first search over the states of one model. It refers to the model without copying it, so
// the model must outlive the run.
class Run {
 public:
  explicit Run(ProgramModel const& model) : model_(model) {
    // Two is the least because run() begins workers 1 and 2 unasked, and the clocks have room for
    // mostWorkers.
    if (model.workers.size() < 2 || model.workers.size() > mostWorkers) {
      throw std::logic_error("a model has from 2 to 4 workers");
    }
  }

  ReferenceRaces run() {
    State start;
    start.variables.assign(model_.variables, 0);
    // Further workers stay notStarted until a start operation begins them.
    for (int w = 1; w <= 2; ++w) {
      begin(start, w);
    }
    // The beginning counts as a state too, so a model whose workers have nothing to do still gives
    // one.
    seen_.insert(keyOf(start));
    explore(start);
    result_.states = seen_.size();
    return result_;
  }

 private:
  // Gives null past the last operation. A running worker has one, because settle() ends a worker
  // as soon as its operations run out; canGo() and step() rely on that when they dereference the
  // result.
  Operation const* operationOf(State const& state, int worker) const {
    WorkerState const& at = state.workers[worker - 1];
    std::vector<Operation> const& code = model_.workers[worker - 1].operations();
    return at.at < code.size() ? &code[at.at] : nullptr;
  }

  // Worker `worker` starts with what its starter's clock says, and its own tick at 1.
  void begin(State& state, int worker) {
    state.workers[worker - 1].status = Status::running;
    // A tick of 0 would not do: the other clocks hold 0 for a worker they know nothing of, so its
    // first accesses would pass for known ones.
    state.clocks[worker - 1][worker - 1] = 1;
    settle(state, worker);
  }

  // Takes the jumps before the worker's next step, and ends it after its last.
  void settle(State& state, int worker) {
    WorkerState& at = state.workers[worker - 1];
    std::vector<Operation> const& code = model_.workers[worker - 1].operations();
    // Jumps touch no shared memory, so taking them at once leaves out no order of accesses and
    // spares the search states. Afterwards the worker stands at a real step or has ended.
    while (at.at < code.size() && code[at.at].kind == Operation::jump) {
      Operation const& jump = code[at.at];
      bool taken = true;
      if (jump.conditional) {
        switch (jump.compare) {
          case WorkerCode::equal:
            taken = at.kept == jump.value;
            break;
          case WorkerCode::notEqual:
            taken = at.kept != jump.value;
            break;
          case WorkerCode::less:
            taken = at.kept < jump.value;
            break;
          case WorkerCode::atLeast:
            taken = at.kept >= jump.value;
            break;
        }
        // The value is spent; left in place, it would keep apart states that behave alike from
        // here on.
        at.kept = 0;
      }
      if (jump.target < 0) {
        throw std::logic_error("a jump that was never landed");
      }
      at.at = static_cast<std::uint16_t>(taken ? jump.target : at.at + 1);
    }
    if (at.at >= code.size()) {
      at.status = Status::ended;
    }
  }

  bool canGo(State const& state, int worker) const {
    if (state.workers[worker - 1].status != Status::running) {
      return false;
    }
    Operation const& operation = *operationOf(state, worker);
    // A worker that asks for the lock it already holds waits as well, and so counts as stuck when
    // no other can go.
    if (operation.kind == Operation::lock) {
      return state.lockHolder == 0;
    }
    if (operation.kind == Operation::waitFor) {
      return state.workers[operation.other - 1].status == Status::ended;
    }
    return true;
  }

  void explore(State const& state) {
    bool anyGoes = false;
    bool allEnded = true;
    for (int worker = 1; worker <= static_cast<int>(model_.workers.size()); ++worker) {
      // A worker that was not started does not count as waiting, so a model that never starts it
      // is not stuck for that.
      allEnded = allEnded && state.workers[worker - 1].status != Status::running;
      if (!canGo(state, worker)) {
        continue;
      }
      anyGoes = true;
      // Each choice works on its own copy, so the next worker in the loop sets out from the same
      // state as this one.
      State next = state;
      std::vector<AccessPair> races;
      step(next, worker, races);
      if (!races.empty()) {
        result_.all.insert(races.begin(), races.end());
        // First races are those made from a state with no race on the way to it. All the races of
        // one step count alike, since the flag is read from the state before the step.
        if (!state.raced) {
          result_.first.insert(races.begin(), races.end());
        }
        next.raced = true;
      }
      // Races were gathered before this check, so a step that leads to a known state still reports
      // its own.
      if (seen_.insert(keyOf(next)).second) {
        explore(next);
      }
    }
    // Nobody can go although somebody still runs: all who run wait for the lock or for a worker
    // that has not ended.
    if (!anyGoes && !allEnded) {
      ++result_.stuck;
    }
  }

  // An access by `worker` to [begin, end): the races it makes with what other workers did
  // that it does not know, then its own mark in the history.
  void access(State& state, int worker, int line, bool writes, long begin, long end,
              std::vector<AccessPair>& races) {
    Access const self{worker, line, writes};
    Clock const& knows = state.clocks[worker - 1];
    for (auto const& [other, spans] : state.history) {
      // A worker's own accesses follow each other in order, and two reads do not conflict.
      if (other.worker == worker || (!writes && !other.writes)) {
        continue;
      }
      for (Span const& span : spans) {
        // An epoch above what this worker knows of the other means that no chain of
        // synchronisation leads from that access to here. Say worker 1 wrote at epoch 1: worker 2,
        // knowing 0, races with it. Had worker 1 unlocked and worker 2 then locked, it would know
        // 1, and 1 > 1 fails. One such span is enough for the pair.
        if (span.begin < end && begin < span.end && span.epoch > knows[other.worker - 1]) {
          races.push_back(pairOf(self, other));
          break;
        }
      }
    }
    mark(state.history[self], begin, end, knows[worker - 1]);
  }

  void writeCharacters(State& state, long at, std::string const& bytes) {
    if (at + static_cast<long>(bytes.size()) > capacity) {
      throw std::logic_error("the model writes past the string's buffer");
    }
    // Fills a gap before the written bytes with zeros, as the buffer holds them there, and makes
    // the place valid for replace().
    if (state.characters.size() < at + bytes.size()) {
      state.characters.resize(at + bytes.size(), '\0');
    }
    state.characters.replace(at, bytes.size(), bytes);
    // Zeros at the end are cut so that equal buffers are equal strings in the key. A terminator
    // written at the very end thus vanishes, while one with older characters behind it stays.
    while (!state.characters.empty() && state.characters.back() == '\0') {
      state.characters.pop_back();
    }
  }

  // Takes one step of a worker that canGo() has let through, and adds the races it makes to
  // `races`. Every shared access is a step of its own, so that others can come in between.
  void step(State& state, int worker, std::vector<AccessPair>& races) {
    WorkerState& at = state.workers[worker - 1];
    Operation const& operation = *operationOf(state, worker);
    int const line = operation.line;
    Clock& clock = state.clocks[worker - 1];
    long const n = static_cast<long>(operation.text.size());
    switch (operation.kind) {
      case Operation::sleep:
        break;
      case Operation::lock:
        join(clock, state.lockClock);
        state.lockHolder = worker;
        break;
      case Operation::unlock:
        if (state.lockHolder != worker) {
          throw std::logic_error("a model unlocks a lock it does not hold");
        }
        // The clock is left with the lock before the tick goes up. Accesses made after the unlock
        // then have a higher epoch than the next holder learns of, and do not pass for ordered.
        state.lockClock = clock;
        ++clock[worker - 1];
        state.lockHolder = 0;
        break;
      case Operation::start: {
        int const started = operation.other;
        if (started < 3 || started > static_cast<int>(model_.workers.size()) ||
            state.workers[started - 1].status != Status::notStarted) {
          throw std::logic_error("a model starts a worker it cannot");
        }
        // The started worker learns all that was done up to here. The starter's tick goes up after
        // the copy, so what it does from now on is unknown to the new worker.
        state.clocks[started - 1] = clock;
        ++clock[worker - 1];
        begin(state, started);
        break;
      }
      case Operation::waitFor:
        // The other worker has ended, so its clock is final and covers all its accesses.
        join(clock, state.clocks[operation.other - 1]);
        break;
      case Operation::readLength:
        access(state, worker, line, false, lengthField, lengthField + fieldSize, races);
        at.kept = state.length;
        break;
      case Operation::assign:
        // The new length is written before the terminator, so between the two another worker can
        // meet the new length with older characters still behind it.
        switch (at.step) {
          case 0:
            access(state, worker, line, false, lengthField, lengthField + fieldSize, races);
            break;
          case 1:
            access(state, worker, line, false, pointerField, pointerField + fieldSize, races);
            break;
          case 2:
            access(state, worker, line, true, charactersAt, charactersAt + n, races);
            writeCharacters(state, 0, operation.text);
            break;
          case 3:
            access(state, worker, line, true, lengthField, lengthField + fieldSize, races);
            state.length = n;
            break;
          case 4:
            access(state, worker, line, true, charactersAt + n, charactersAt + n + 1, races);
            writeCharacters(state, n, std::string(1, '\0'));
            break;
        }
        break;
      case Operation::append:
        switch (at.step) {
          case 0:
            access(state, worker, line, false, lengthField, lengthField + fieldSize, races);
            // The later steps use this length even if another worker changes it meanwhile. When
            // two workers both read 26 and append 18 characters each, both write to places 26 to
            // 43 and both set the length to 44, not 62.
            at.scratch = state.length;
            break;
          case 1:
            access(state, worker, line, false, pointerField, pointerField + fieldSize, races);
            break;
          case 2:
            access(state, worker, line, false, capacityField, capacityField + fieldSize, races);
            if (at.scratch + n > capacity) {
              throw std::logic_error("the model appends past the string's buffer");
            }
            break;
          case 3:
            access(state, worker, line, true, charactersAt + at.scratch,
                   charactersAt + at.scratch + n, races);
            writeCharacters(state, at.scratch, operation.text);
            break;
          case 4:
            access(state, worker, line, true, lengthField, lengthField + fieldSize, races);
            state.length = at.scratch + n;
            break;
          case 5:
            access(state, worker, line, true, charactersAt + at.scratch + n,
                   charactersAt + at.scratch + n + 1, races);
            writeCharacters(state, at.scratch + n, std::string(1, '\0'));
            break;
        }
        break;
      case Operation::readPointer:
        access(state, worker, line, false, pointerField, pointerField + fieldSize, races);
        break;
      case Operation::readCharacters: {
        // The buffer holds zeros past what was ever written, so the first NUL is at most there.
        long const nul = static_cast<long>(std::strlen(state.characters.c_str()));
        // Reads up to and including the terminator as the buffer stands at this step, whatever the
        // length field says.
        access(state, worker, line, false, charactersAt, charactersAt + nul + 1, races);
        break;
      }
      case Operation::increment: {
        long const address = variableAddress(operation.other);
        // Read and write are separate steps, so two workers can both read 0 and both write 1.
        if (at.step == 0) {
          access(state, worker, line, false, address, address + variableSize, races);
          at.scratch = state.variables.at(operation.other);
        } else {
          access(state, worker, line, true, address, address + variableSize, races);
          state.variables.at(operation.other) = at.scratch + 1;
        }
        break;
      }
      case Operation::write: {
        long const address = variableAddress(operation.other);
        access(state, worker, line, true, address, address + variableSize, races);
        state.variables.at(operation.other) = operation.value;
        break;
      }
      case Operation::read: {
        long const address = variableAddress(operation.other);
        access(state, worker, line, false, address, address + variableSize, races);
        at.kept = state.variables.at(operation.other);
        break;
      }
      case Operation::jump:
        throw std::logic_error("a jump is not a step");
    }
    // The operation is done. Its scratch is cleared so that states do not differ by a value nobody
    // reads again, and settle() moves on to the next real step or ends the worker.
    if (++at.step == stepsOf(operation)) {
      at.step = 0;
      at.scratch = 0;
      ++at.at;
      settle(state, worker);
    }
  }

  ProgramModel const& model_;
  std::unordered_set<std::string> seen_;
  ReferenceRaces result_;
};

}  // namespace

ReferenceRaces racesOf(ProgramModel const& model) { return Run(model).run(); }

// Gives the first line that holds the text, counted from 1. It throws when there is none, so a
// model cannot quietly be built with lines of a program it does not fit.
int lineIn(std::string const& text, std::string const& needle) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find(needle) != std::string::npos) {
      return number;
    }
  }
  throw std::logic_error("no line holds \"" + needle + "\"");
}

namespace {

std::string digit(int worker) { return std::to_string(worker); }

}  // namespace

// The shape says which of the string's operations hold the lock and how the print reads the
// pointer. A line that belongs to one form of the print is looked up just where that form is
// modelled, so the text need not hold the other.
ProgramModel raceDemoModel(std::string const& text, int passes, RaceDemoShape const& shape) {
  int const lengthLine = lineIn(text, "std::string::size_type length = shared.length();");
  int const assignLine = lineIn(text, "shared = text;");
  int const appendLine = lineIn(text, "shared += text;");
  long const printThreshold = 70;
  ProgramModel model;
  for (int worker = 1; worker <= 2; ++worker) {
    std::string const creation = "\nString created by thread" + digit(worker);
    std::string const addition = ", added by thread" + digit(worker);
    WorkerCode code;
    // The lock covers one operation and is free again after it. Even with everything locked,
    // another worker can change the string between a length read and the step chosen by it.
    auto locked = [&code](bool lockIt, auto operation) {
      if (lockIt) {
        code.lock();
      }
      operation();
      if (lockIt) {
        code.unlock();
      }
    };
    auto lengthOf = [&] { locked(shape.lockedLength, [&] { code.readLength(lengthLine); }); };
    auto replaceWith = [&] {
      locked(shape.lockedReplace, [&] { code.assign(assignLine, creation); });
    };
    auto append = [&] { locked(shape.lockedAppend, [&] { code.append(appendLine, addition); }); };
    auto print = [&] {
      // The pointer is read under the lock, the characters after it is released, so that second
      // read is not ordered with the other worker's locked writes. This form does not look at
      // lockedPrint.
      if (shape.pointerKept) {
        code.lock();
        code.readPointer(lineIn(text, "char const* characters = shared.c_str();"));
        code.unlock();
        code.readCharacters(lineIn(text, "std::cout << characters;"));
      } else {
        locked(shape.lockedPrint,
               [&] { code.print(lineIn(text, "std::cout << shared.c_str();")); });
      }
    };
    if (worker == 1) {
      // Sleeping is a step without an effect on clocks or memory: it orders nothing, and the
      // search still tries worker 1 going first.
      code.sleep();
    }
    lengthOf();  // if (lengthOf(shared) == 0) replaceWith(shared, creationText);
    // The test is turned round, as the jump skips the replacement: length 0 falls through to it,
    // any other goes past.
    int const notEmpty = code.jumpIfKept(WorkerCode::notEqual, 0);
    replaceWith();
    code.land(notEmpty);
    // The passes are written out one after another, so each has its own jumps, landed before the
    // next pass begins.
    for (int pass = 0; pass < passes; ++pass) {
      lengthOf();  // if (lengthOf(shared) < printThreshold) append; else print and replace
      // A created text has 26 characters and an addition 18. Undisturbed, the lengths seen are 26,
      // 44 and 62, which append, then 80, which prints and replaces.
      int const full = code.jumpIfKept(WorkerCode::atLeast, printThreshold);
      append();
      int const done = code.jump();
      code.land(full);
      print();
      replaceWith();
      code.land(done);
    }
    model.workers.push_back(code);
  }
  return model;
}

ProgramModel countsArrivalsModel(std::string const& text, int passes) {
  int const incrementLine = lineIn(text, "int const place = ++arrivals;");
  int const appendLine = lineIn(text, "shared += text;");
  ProgramModel model;
  model.variables = 1;  // arrivals
  for (int worker = 1; worker <= 2; ++worker) {
    WorkerCode code;
    if (worker == 1) {
      code.sleep();
    }
    for (int pass = 0; pass < passes; ++pass) {
      // Stands outside the lock, so the two workers' counting can interleave even though their
      // appends cannot.
      code.increment(incrementLine, 0);
      // Printing which text the place chose touches no shared memory.
      code.lock();
      code.append(appendLine, ", added by thread" + digit(worker));
      code.unlock();
    }
    model.workers.push_back(code);
  }
  return model;
}

ProgramModel handsOverModel(std::string const& text, int passes) {
  int const appendLine = lineIn(text, "shared += text;");
  int const printLine = lineIn(text, "std::cout << shared.c_str();");
  int const handedOver = 0;
  auto appendLocked = [appendLine](WorkerCode& code, int worker) {
    code.lock();
    code.append(appendLine, ", added by thread" + digit(worker));
    code.unlock();
  };
  WorkerCode first;
  first.sleep();
  for (int pass = 0; pass < passes; ++pass) {
    appendLocked(first, 1);
  }
  WorkerCode second;
  // Written before the start, so worker 3 gets to know of it with the clock it is given.
  second.write(lineIn(text, "handedOver = 1;"), handedOver, 1);
  second.start(3);
  for (int pass = 0; pass < passes; ++pass) {
    appendLocked(second, 2);
  }
  // Must come before the read below: it brings worker 3's clock over, and with it the knowledge of
  // all its increments.
  second.waitFor(3);
  second.read(lineIn(text, "if (handedOver == 1 + passesPerWorker) {"), handedOver);
  // Worker 3 adds one each pass to the 1 written first: with 2 passes the value is 3, the jump is
  // not taken, and the text is printed.
  int const skip = second.jumpIfKept(WorkerCode::notEqual, 1 + passes);
  second.lock();
  second.print(printLine);
  second.unlock();
  second.land(skip);
  WorkerCode third;
  for (int pass = 0; pass < passes; ++pass) {
    // Needs no lock, because worker 2 touches the variable before starting this worker and after
    // waiting for it, and worker 1 not at all.
    third.increment(lineIn(text, "++handedOver;"), handedOver);
    appendLocked(third, 3);
  }
  ProgramModel model;
  // The place in the list gives the number, so the third must stay third for start(3) and
  // waitFor(3) to mean it.
  model.workers = {first, second, third};
  model.variables = 1;
  return model;
}

ProgramModel saysHelloModel(std::string const& text, int) {
  // Each worker prints a literal of its own, as often as it passes: no access to shared
  // memory, so no step. The lines are looked up only to fail if the file is not that one.
  lineIn(text, "std::cout << \"\\nhello from thread1\";");
  lineIn(text, "std::cout << \"\\nhello from thread2\";");
  ProgramModel model;
  // Without operations both workers end as they begin, so the search finds one state, no race and
  // nobody stuck.
  model.workers.resize(2);
  return model;
}

}  // namespace raceref

}  // namespace explore_test_support
