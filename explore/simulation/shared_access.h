// What a worker's step does to the memory the workers share, in the order it happened: each
// read and write of the shared string (the object and its characters) and of the worker
// file's variables, and the synchronisation between them that a step does not end at
// (letting go of the lock, starting a thread, an atomic operation). Worker code is compiled
// with ThreadSanitizer's instrumentation, whose calls reach the simulation (access_hooks.cpp)
// instead of ThreadSanitizer's runtime.
#ifndef RACE_EXPLORE_SHARED_ACCESS_H
#define RACE_EXPLORE_SHARED_ACCESS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace race_simulation {

enum class AccessKind : std::uint8_t { read = 0, write = 1 };

char const* accessName(AccessKind kind);  // "read" or "write"

struct StepEvent {
  enum Type : std::uint8_t {
    access,  // worker read or wrote [begin, end) of `region`
    unlock,  // worker let go of the lock
    start,   // worker started worker `started`
    atomic,  // an atomic operation on the word at `begin` of `region`
  };
  Type type = access;
  std::uint8_t worker = 0;
  AccessKind kind = AccessKind::read;
  std::uint8_t region = 0;  // a MemoryMap region: offsets mean the same in every simulation
  std::uint8_t started = 0;
  bool acquires = false;  // of an atomic: it takes in what earlier releases of it knew
  bool releases = false;  // of an atomic: later acquires of it take in what the worker knows
  bool updates = false;   // of an atomic release: it keeps what earlier releases knew too
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  int line = 0;  // in the worker file; 0 where none is told
  bool operator==(StepEvent const& other) const;
};

using StepEvents = std::vector<StepEvent>;

// The thread's recorder while worker code runs, null otherwise: the instrumentation's calls
// look it up on every access, and most accesses (to the worker's own stack) end there.
class AccessRecorder {
 public:
  static constexpr int maxRanges = 8;
  // Whether [address, address + size) touches memory the workers share.
  bool covers(std::uintptr_t address, std::size_t size) const {
    for (int i = 0; i < count_; ++i) {
      if (address < end_[i] && address + size > begin_[i]) {
        return true;
      }
    }
    return false;
  }
  void setRanges(std::uintptr_t const* begins, std::uintptr_t const* ends, int count);
  // A read or write of shared memory by worker code, made where the hook that the
  // instrumented code called returns to; `callerFrame` is the frame pointer of that code, to
  // walk the frames that made the access.
  virtual void accessed(std::uintptr_t address, std::size_t size, AccessKind kind,
                        std::uintptr_t returnAddress, void const* callerFrame) = 0;
  // An atomic operation with its memory order (as the compiler's __ATOMIC_ numbers); `loads`
  // and `stores` say what it does.
  virtual void atomic(std::uintptr_t address, int order, bool loads, bool stores) = 0;

 protected:
  ~AccessRecorder() = default;

 private:
  std::uintptr_t begin_[maxRanges] = {};
  std::uintptr_t end_[maxRanges] = {};
  int count_ = 0;
};

// A function, not an extern thread_local: see trackedAllocationsHere().
AccessRecorder*& accessRecorderHere();

// Under ThreadSanitizer, clears the stack below the caller's frame, which the runtime's calls
// filled with values of their thread's own; elsewhere does nothing.
void clearStackBelowHere();

}  // namespace race_simulation

#endif
