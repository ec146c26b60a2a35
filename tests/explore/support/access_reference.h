// A reference for the data races of a worker file that shares nothing with race-explore: a
// model of the file written by hand, run in every interleaving of its workers' single steps.
// A step is one access to shared memory (a read or a write of one field of the string, of a
// range of its characters or of one of the file's variables) or one synchronisation (lock,
// unlock, start, wait, or sleep, which orders nothing). Happens-before is kept with vector
// clocks. A state already met (every worker's place and values, memory, clocks, the lock and
// the history of accesses) is not explored again.
#ifndef RACE_EXPLORE_TEST_ACCESS_REFERENCE_H
#define RACE_EXPLORE_TEST_ACCESS_REFERENCE_H

#include <cstddef>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace explore_test_support {

namespace raceref {

// Who, at which line of the worker file, read or wrote.
struct Access {
  int worker = 0;
  int line = 0;
  bool writes = false;
  bool operator<(Access const& other) const {
    return std::tie(worker, line, writes) < std::tie(other.worker, other.line, other.writes);
  }
  bool operator==(Access const& other) const {
    return std::tie(worker, line, writes) == std::tie(other.worker, other.line, other.writes);
  }
};

// Two accesses that race, the lesser first.
struct AccessPair {
  Access first;
  Access second;
  bool operator<(AccessPair const& other) const {
    return std::tie(first, second) < std::tie(other.first, other.second);
  }
  bool operator==(AccessPair const& other) const {
    return first == other.first && second == other.second;
  }
};

AccessPair pairOf(Access one, Access other);

// "worker 1 writes at line 24 / worker 2 reads at line 17".
std::string describe(AccessPair const& pair);
std::string describe(std::set<AccessPair> const& pairs);  // one a line; "none" if empty

// One worker's code, as a list of operations that the model runs step by step. Each
// operation on the string makes the accesses libstdc++ 12 makes, in its order, one a step.
// Loops are written out; the only branches are forward jumps on the value last kept.
class WorkerCode {
 public:
  enum Compare { equal, notEqual, less, atLeast };

  void sleep();
  void lock();
  void unlock();
  void start(int worker);    // starts worker `worker`, which runs its own code
  void waitFor(int worker);  // goes on once worker `worker` has ended

  // s.length(): reads the length; keeps it.
  void readLength(int line);
  // s = text: reads the length and the data pointer, writes the characters [0, n), the
  // length, and the NUL at [n].
  void assign(int line, std::string const& text);
  // s += text: reads the length (len), the data pointer and the capacity, writes the
  // characters [len, len + n), the length, and the NUL at [len + n].
  void append(int line, std::string const& text);
  // s.c_str(): reads the data pointer.
  void readPointer(int line);
  // strlen of the characters: reads [0, k] where the first NUL is at k, as memory is then.
  void readCharacters(int line);
  // std::cout << s.c_str(): both of the above at one line.
  void print(int line);

  // ++v of the file's variable number `variable`: reads it, writes it one more.
  void increment(int line, int variable);
  void write(int line, int variable, int value);
  void read(int line, int variable);  // keeps the value

  // A forward jump, taken when the value kept compares so with `value`; the test uses the
  // value up. Gives the jump, for land().
  int jumpIfKept(Compare compare, long value);
  int jump();
  void land(int jump);  // the jump goes to the next operation written

  struct Operation {
    enum Kind {
      sleep,
      lock,
      unlock,
      start,
      waitFor,
      readLength,
      assign,
      append,
      readPointer,
      readCharacters,
      increment,
      write,
      read,
      jump,
    };
    Kind kind = sleep;
    int line = 0;
    int other = 0;  // the worker started or waited for; the variable
    long value = 0;
    bool conditional = false;  // of a jump
    Compare compare = equal;
    int target = -1;  // of a jump
    std::string text;
  };
  std::vector<Operation> const& operations() const { return operations_; }

 private:
  void add(Operation operation);
  std::vector<Operation> operations_;
};

// Workers 1 and 2 start at once, with nothing known of each other; any later worker only
// when some worker starts it. The string starts empty, in a buffer that never moves; the
// file's variables start at 0.
struct ProgramModel {
  std::vector<WorkerCode> workers;  // worker w at w - 1
  int variables = 0;
};

struct ReferenceRaces {
  std::set<AccessPair> all;    // every pair that races in some interleaving
  std::set<AccessPair> first;  // every pair that is the first race met in some interleaving
  std::size_t states = 0;
  std::size_t stuck = 0;  // states where no worker can go on and some has not ended
};

// Throws std::logic_error where the model does what the real program could not: more
// characters than the buffer holds, an unlock of a lock not held, a start of a worker that
// is not there or has started.
ReferenceRaces racesOf(ProgramModel const& model);

// The line of `text` that holds `needle` first, from 1; throws std::logic_error if none does.
int lineIn(std::string const& text, std::string const& needle);

// Models of the worker files, each from the file's text (where the lines of its accesses are
// found) and the passes each worker makes.

// race-demo's workers (src/workers.cpp), with the lock taken or not around each of its four
// operations; with `pointerKept`, print takes c_str() under the lock and prints the
// characters after the unlock.
struct RaceDemoShape {
  bool lockedLength = true;
  bool lockedReplace = true;
  bool lockedAppend = true;
  bool lockedPrint = true;
  bool pointerKept = false;
};
ProgramModel raceDemoModel(std::string const& text, int passes, RaceDemoShape const& shape);

// Each worker increments a variable of the file unlocked and appends under the lock.
ProgramModel countsArrivalsModel(std::string const& text, int passes);

// Worker 2 writes a variable, starts worker 3, which increments it, waits for it and reads it.
ProgramModel handsOverModel(std::string const& text, int passes);

// Workers that only print a text of their own.
ProgramModel saysHelloModel(std::string const& text, int passes);

}  // namespace raceref

}  // namespace explore_test_support

#endif
