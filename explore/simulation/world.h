// A state of a simulated run as numbers: each worker's saved point, the shared string's
// content and the worker file's variables by the numbers a ProgramTables gives them, with the
// lock's holder and who made the last step. Everything that decides what the workers do next
// is in it, so that two runs in equal Worlds go on alike.
#ifndef RACE_EXPLORE_WORLD_H
#define RACE_EXPLORE_WORLD_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/choice_rule.h"
#include "explore/simulation/intern_table.h"
#include "explore/simulation/platform_call.h"

namespace race_simulation {

const int maxWorkers = choice_rule::mostWorkers;

// The numbers of the two points a worker has without a stack to save.
const std::uint32_t notStarted = 0;
const std::uint32_t ended = 1;

// Where a suspended worker stands, as the scheduler needs it.
struct WorkerPoint {
  CallKind call = CallKind::end;        // the platform call it is suspended in
  std::uint32_t sleepMilliseconds = 0;  // for CallKind::sleep
  std::uint8_t waitsFor = 0;            // for CallKind::wait: bit w-1 for worker w
  std::vector<std::uint64_t> frames;    // return addresses in the library file, innermost first
  std::string crash;                    // for CallKind::crashed: "SIGSEGV at address 0x0"
};

struct NoNote {};

// What the simulations of one worker file share: the numbers of what they have seen.
struct ProgramTables {
  ProgramTables();
  InternTable<WorkerPoint> points;  // a worker's saved stack and call
  InternTable<NoNote> texts;        // contents of the string, and what was printed
  InternTable<NoNote> variables;    // the worker file's variables
};

struct World {
  std::uint32_t worker[maxWorkers] = {notStarted, notStarted, notStarted, notStarted};
  std::uint32_t content = 0;
  std::uint32_t variables = 0;
  std::uint8_t started = 0;     // workers started so far, numbered from 1
  std::uint8_t lockHolder = 0;  // 0: free
  std::uint8_t lastWorker = 0;  // who made the last step; 0 before the first
  bool lastWasSleep = false;

  bool operator==(World const& other) const;
};

inline unsigned workerBit(int worker) { return 1u << (worker - 1); }

// The workers that can make the next step, as bits (workerBit).
unsigned enabledWorkers(World const& world, ProgramTables const& tables);

// Every worker that started has ended.
bool allEnded(World const& world);

// The worker whose crash ended the run, or whose step runs on for ever, or 0: then no
// worker goes on.
int crashedWorker(World const& world, ProgramTables const& tables);

}  // namespace race_simulation

#endif
