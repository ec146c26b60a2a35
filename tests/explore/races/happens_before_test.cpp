// Happens-before along a run, told event by event: which accesses race and which the lock, a
// thread's start, a wait or an atomic variable orders. Each case is a short run of events by
// hand, with the races the C++ definition gives it.
#include "explore/races/happens_before.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

using race_simulation::AccessKind;
using race_simulation::CallKind;
using race_simulation::StepEvent;
using race_simulation::StepEvents;

namespace {

using races::History;
using races::RaceAccess;
using races::RacePair;

const std::uint8_t characters = 2;  // a region: only the offsets within it matter here

// One event of a case: `worker` does `what` on bytes [begin, end) at `line`, or syncs.
struct Event {
  // There is no event for taking the lock or for waiting; those are told by the call of the step.
  // A relaxed atomic event is a store that neither releases nor acquires.
  enum What { read, write, unlock, start, atomicRelease, atomicAcquire, atomicRelaxed } what;
  int worker;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  int line = 0;
  // Used by start events only: {Event::start, 2, 0, 0, 0, 3} is worker 2 starting worker 3.
  int started = 0;
};

// A step of a case: what it began in, then its events.
struct Step {
  int worker;
  CallKind call;
  // One bit for each worker waited for, with worker n at bit n - 1: the case that waits for worker
  // 3 gives 1u << 2.
  unsigned waitedFor;
  std::vector<Event> events;
};

// Turns the short form of the cases into the event that History takes, setting only the fields
// that matter for its type.
StepEvent eventOf(Event const& event) {
  StepEvent made;
  made.worker = static_cast<std::uint8_t>(event.worker);
  made.region = characters;
  made.begin = event.begin;
  made.end = event.end;
  made.line = event.line;
  switch (event.what) {
    case Event::read:
    case Event::write:
      made.type = StepEvent::access;
      made.kind = event.what == Event::write ? AccessKind::write : AccessKind::read;
      break;
    case Event::unlock:
      made.type = StepEvent::unlock;
      break;
    case Event::start:
      made.type = StepEvent::start;
      made.started = static_cast<std::uint8_t>(event.started);
      break;
    case Event::atomicRelease:
    case Event::atomicAcquire:
    case Event::atomicRelaxed:
      made.type = StepEvent::atomic;
      // Both the release and the relaxed store count as writes. They differ only in the releases
      // flag set below, and that is what the relaxed case depends on.
      made.kind = event.what == Event::atomicAcquire ? AccessKind::read : AccessKind::write;
      made.releases = event.what == Event::atomicRelease;
      made.acquires = event.what == Event::atomicAcquire;
      // The cases leave end at 0 for atomics, which would put it before a begin of 100. Setting it
      // to begin gives an empty range instead.
      made.end = made.begin;
      break;
  }
  return made;
}

struct Case {
  char const* name;
  // These events are applied before any step, and a case may put accesses among them, as the one
  // about workers started one after the other does.
  std::vector<Event> start;  // as the driver starts workers 1 and 2
  std::vector<Step> steps;
  std::set<RacePair> races;
};

std::string shown(std::set<RacePair> const& pairs) {
  std::ostringstream out;
  for (RacePair const& pair : pairs) {
    for (RaceAccess const& access : {pair.first, pair.second}) {
      out << "w" << access.worker << (access.kind == AccessKind::write ? " writes" : " reads")
          << " at " << access.line << (&access == &pair.first ? " / " : "; ");
    }
  }
  return out.str().empty() ? "none" : out.str();
}

// The cases name the lower worker first, even where the other worker's access comes first in the
// run.
RacePair racing(RaceAccess one, RaceAccess other) { return races::pairOf(one, other); }
RaceAccess reads(int worker, int line) { return RaceAccess{worker, line, AccessKind::read}; }
RaceAccess writes(int worker, int line) { return RaceAccess{worker, line, AccessKind::write}; }

// The driver starts worker 1, then worker 2.
std::vector<Event> const bothStarted{{Event::start, 0, 0, 0, 0, 1}, {Event::start, 0, 0, 0, 0, 2}};

class HappensBefore : public testing::TestWithParam<Case> {};

TEST_P(HappensBefore, RacesAreTheUnorderedConflictingPairs) {
  Case const& given = GetParam();
  History history;
  // Every call adds the races it meets to this one vector, those of the start included.
  std::vector<RacePair> met;
  StepEvents start;
  for (Event const& event : given.start) {
    start.push_back(eventOf(event));
  }
  // The start has to come first: it is what tells the history that workers 1 and 2 exist and what
  // the driver, worker 0, did before them.
  history.applyStart(start, met);
  for (Step const& step : given.steps) {
    StepEvents events;
    for (Event const& event : step.events) {
      events.push_back(eventOf(event));
    }
    // The call is passed along with the events because it orders them too: a step begun in a lock
    // comes after the last unlock, and one begun in a wait comes after what the awaited workers
    // did.
    history.applyStep(step.worker, step.call, step.waitedFor, events, met);
  }
  // The set drops repeats, so a pair met more than once counts as one race, and the order in which
  // races are met does not matter.
  std::set<RacePair> const seen(met.begin(), met.end());
  EXPECT_EQ(given.races, seen) << "expected: " << shown(given.races) << "\nseen: " << shown(seen);
}

// Ranges leave out their end: bytes [0, 4) and [2, 6) share bytes 2 and 3 and race, while [0, 4)
// and [4, 8) share none. In ARelaxedStoreBetweenOrdersNothing the relaxed store replaces the
// released value at 100, so the acquire no longer brings worker 1's write with it. Where the
// driver starts worker 2 after worker 1 has written, the write still races, because the driver
// never waited for worker 1 and passes on only its own past.
std::vector<Case> const cases{
    {"UnlockedWritesRace",
     bothStarted,
     {{1, CallKind::sleep, 0, {{Event::write, 1, 0, 4, 10}}},
      {2, CallKind::sleep, 0, {{Event::write, 2, 2, 6, 20}}}},
     {racing(writes(1, 10), writes(2, 20))}},
    {"ReadsNeverRaceWithReads",
     bothStarted,
     {{1, CallKind::sleep, 0, {{Event::read, 1, 0, 4, 10}}},
      {2, CallKind::sleep, 0, {{Event::read, 2, 0, 4, 20}}}},
     {}},
    {"DisjointBytesDoNotRace",
     bothStarted,
     {{1, CallKind::sleep, 0, {{Event::write, 1, 0, 4, 10}}},
      {2, CallKind::sleep, 0, {{Event::write, 2, 4, 8, 20}}}},
     {}},
    {"TheLockOrdersWhatItsHolderDidBeforeLettingGo",
     bothStarted,
     {{1, CallKind::lock, 0, {{Event::write, 1, 0, 4, 10}, {Event::unlock, 1}}},
      {2, CallKind::lock, 0, {{Event::read, 2, 0, 4, 20}, {Event::unlock, 2}}}},
     {}},
    {"WhatIsDoneAfterLettingGoIsNotOrdered",
     bothStarted,
     {{1,
       CallKind::lock,
       0,
       {{Event::write, 1, 0, 4, 10}, {Event::unlock, 1}, {Event::write, 1, 8, 12, 11}}},
      {2, CallKind::lock, 0, {{Event::read, 2, 0, 4, 20}, {Event::read, 2, 8, 12, 21}}}},
     {racing(writes(1, 11), reads(2, 21))}},
    {"AnAccessWithoutTheLockRacesWithOneUnderIt",
     bothStarted,
     {{1, CallKind::sleep, 0, {{Event::read, 1, 0, 4, 10}}},
      {2, CallKind::lock, 0, {{Event::write, 2, 0, 4, 20}, {Event::unlock, 2}}}},
     {racing(reads(1, 10), writes(2, 20))}},
    {"TheLaterAccessRacesEvenWhenTheLockCameBetween",
     bothStarted,
     {{2, CallKind::lock, 0, {{Event::write, 2, 0, 4, 20}, {Event::unlock, 2}}},
      {1, CallKind::sleep, 0, {{Event::read, 1, 0, 4, 10}}}},
     {racing(reads(1, 10), writes(2, 20))}},
    {"AStartOrdersWhatTheStarterDidBefore",
     bothStarted,
     {{2,
       CallKind::sleep,
       0,
       {{Event::write, 2, 0, 4, 20}, {Event::start, 2, 0, 0, 0, 3}, {Event::read, 3, 0, 4, 30}}}},
     {}},
    {"WhatTheStarterDoesAfterTheStartIsNotOrdered",
     bothStarted,
     {{2,
       CallKind::sleep,
       0,
       {{Event::start, 2, 0, 0, 0, 3}, {Event::read, 3, 0, 4, 30}, {Event::write, 2, 0, 4, 21}}}},
     {racing(writes(2, 21), reads(3, 30))}},
    {"AWaitOrdersWhatTheEndedWorkerDid",
     bothStarted,
     {{2, CallKind::sleep, 0, {{Event::start, 2, 0, 0, 0, 3}, {Event::write, 3, 0, 4, 30}}},
      {2, CallKind::wait, 1u << 2, {{Event::read, 2, 0, 4, 22}}}},
     {}},
    {"AReleaseAndAnAcquireOfOneAtomicOrder",
     bothStarted,
     {{1, CallKind::sleep, 0, {{Event::write, 1, 0, 4, 10}, {Event::atomicRelease, 1, 100}}},
      {2, CallKind::sleep, 0, {{Event::atomicAcquire, 2, 100}, {Event::read, 2, 0, 4, 20}}}},
     {}},
    {"ARelaxedStoreBetweenOrdersNothing",
     bothStarted,
     {{1,
       CallKind::sleep,
       0,
       {{Event::write, 1, 0, 4, 10},
        {Event::atomicRelease, 1, 100},
        {Event::atomicRelaxed, 1, 100}}},
      {2, CallKind::sleep, 0, {{Event::atomicAcquire, 2, 100}, {Event::read, 2, 0, 4, 20}}}},
     {racing(writes(1, 10), reads(2, 20))}},
    {"AnotherAtomicOrdersNothing",
     bothStarted,
     {{1, CallKind::sleep, 0, {{Event::write, 1, 0, 4, 10}, {Event::atomicRelease, 1, 100}}},
      {2, CallKind::sleep, 0, {{Event::atomicAcquire, 2, 200}, {Event::read, 2, 0, 4, 20}}}},
     {racing(writes(1, 10), reads(2, 20))}},
    {"WorkersStartedOneAfterTheOtherByTheDriverAreNotOrdered",
     {{Event::start, 0, 0, 0, 0, 1},
      {Event::write, 1, 0, 4, 10},
      {Event::start, 0, 0, 0, 0, 2},
      {Event::read, 2, 0, 4, 20}},
     {},
     {racing(writes(1, 10), reads(2, 20))}},
    {"EveryEarlierUnorderedAccessIsFound",
     bothStarted,
     {{1, CallKind::sleep, 0, {{Event::write, 1, 0, 4, 10}, {Event::write, 1, 0, 4, 11}}},
      {2, CallKind::sleep, 0, {{Event::read, 2, 2, 3, 20}}}},
     {racing(writes(1, 10), reads(2, 20)), racing(writes(1, 11), reads(2, 20))}},
};

// GoogleTest takes these names as part of the test names, so each has to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Runs, HappensBefore, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<Case> const& param) {
                           return param.param.name;
                         });

}  // namespace
