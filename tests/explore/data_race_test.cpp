// The data races the search reports, against a reference that shares nothing with it: a model
// of each worker file, written by hand, run in every interleaving of single accesses and
// synchronisations with happens-before kept by vector clocks (access_reference.h). Between
// what the reference finds to race first in some interleaving and what it finds to race at
// all, the search must report every first race and nothing that cannot race; a file with no
// race must give none; and each race's schedule must meet that very pair when replayed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "explore/model/schedule.h"
#include "explore/replay/replay.h"
#include "explore/search/explorer.h"
#include "explore/workers/worker_file.h"
#include "explore/workers/worker_program.h"
#include "tests/explore/support/access_reference.h"
#include "tests/explore/support/programs.h"
#include "tests/support/case_name.h"

using explore_test_support::fileWithChanges;
using explore_test_support::TextChanges;
namespace raceref = explore_test_support::raceref;
using race_model::formatSchedule;
using race_replay::Replay;
using race_replay::replay;
using race_replay::TraceStep;
using race_search::Exploration;
using race_search::explore;
using race_search::isCatalogued;
using race_simulation::AccessKind;
using race_worker_build::WorkerFile;
using race_worker_build::WorkerProgram;
using test_support::CaseName;

namespace {

using raceref::AccessPair;
using raceref::ProgramModel;
using raceref::RaceDemoShape;
using raceref::ReferenceRaces;

struct RaceFile {
  std::string name;
  std::string source;    // in the source tree
  std::string passesAt;  // the text in it that sets the passes
  TextChanges changes;   // made to it besides the passes
  std::function<ProgramModel(std::string const& text, int passes)> model;
  bool raceFree = false;             // at any passes
  std::vector<std::string> printed;  // blocks the search must catalogue
};

std::function<ProgramModel(std::string const&, int)> raceDemoShaped(RaceDemoShape shape) {
  return [shape](std::string const& text, int passes) {
    return raceref::raceDemoModel(text, passes, shape);
  };
}

RaceDemoShape withoutAnyLock() {
  RaceDemoShape shape;
  shape.lockedLength = shape.lockedReplace = shape.lockedAppend = shape.lockedPrint = false;
  return shape;
}

RaceDemoShape withLengthUnlocked() {
  RaceDemoShape shape;
  shape.lockedLength = false;
  return shape;
}

RaceDemoShape withPrintUnlocked() {
  RaceDemoShape shape;
  shape.lockedPrint = false;
  return shape;
}

RaceDemoShape withPointerKept() {
  RaceDemoShape shape;
  shape.pointerKept = true;
  return shape;
}

// race-demo's four operations each lock and unlock on lines of their own.
TextChanges everyLockAndUnlockRemoved() {
  TextChanges changes;
  for (int operation = 0; operation < 4; ++operation) {
    changes.push_back({"  lockSharedString();\n", ""});
    changes.push_back({"  unlockSharedString();\n", ""});
  }
  return changes;
}

std::vector<RaceFile> const& raceFiles() {
  static std::vector<RaceFile> const files = {
      // Fails at one pass, where the search misses first races. Worker 2 makes no platform
      // call, so the simulation runs all of it as the workers start, before worker 1 is past
      // its sleep: worker 1 never reads the length while it is still 0, and so never puts its
      // text in (`shared = text;`), as it does when worker 2 is held up after its first read.
      {"RaceDemoWithoutTheLock",
       "src/workers.cpp",
       "passesPerWorker = 25;",
       everyLockAndUnlockRemoved(),
       raceDemoShaped(withoutAnyLock()),
       false,
       {}},
      {"LengthReadWithoutTheLock",
       "src/workers.cpp",
       "passesPerWorker = 25;",
       {{"  lockSharedString();\n  std::string::size_type length = shared.length();\n"
         "  unlockSharedString();\n",
         "  std::string::size_type length = shared.length();\n"}},
       raceDemoShaped(withLengthUnlocked()),
       false,
       {}},
      {"PrintWithoutTheLock",
       "src/workers.cpp",
       "passesPerWorker = 25;",
       {{"  lockSharedString();\n  std::cout << shared.c_str();\n  unlockSharedString();\n",
         "  std::cout << shared.c_str();\n"}},
       raceDemoShaped(withPrintUnlocked()),
       false,
       {}},
      {"CounterIncrementedWithoutTheLock",
       "tests/explore/variants/races/counts_arrivals.cpp",
       "passesPerWorker = 1;",
       {},
       raceref::countsArrivalsModel,
       false,
       {}},
      {"VariableHandedOverByStartAndWait",
       "tests/explore/variants/races/hands_over.cpp",
       "passesPerWorker = 1;",
       {},
       raceref::handsOverModel,
       true,
       {}},
      {"PointerKeptPastTheUnlock",
       "src/workers.cpp",
       "passesPerWorker = 25;",
       {{"  lockSharedString();\n  std::cout << shared.c_str();\n  unlockSharedString();\n",
         "  lockSharedString();\n  char const* characters = shared.c_str();\n"
         "  unlockSharedString();\n  std::cout << characters;\n"}},
       raceDemoShaped(withPointerKept()),
       false,
       {}},
      {"NoPlatformCallAtAll",
       "tests/explore/variants/races/says_hello.cpp",
       "passesPerWorker = 1;",
       {},
       raceref::saysHelloModel,
       true,
       {"\nhello from thread1", "\nhello from thread2"}},
  };
  return files;
}

struct RaceCase {
  std::string name;
  RaceFile file;
  int passes = 0;
};

std::vector<RaceCase> raceCases(bool raceFreeOnly) {
  std::vector<RaceCase> cases;
  for (RaceFile const& file : raceFiles()) {
    if (raceFreeOnly && !file.raceFree) {
      continue;
    }
    for (int passes = 1; passes <= 3; ++passes) {
      cases.push_back(
          {file.name + "At" + std::to_string(passes) + (passes == 1 ? "Pass" : "Passes"), file,
           passes});
    }
  }
  return cases;
}

// gtest shows a case by its name, not its bytes.
void PrintTo(RaceCase const& tested, std::ostream* out) { *out << tested.name; }

std::string textOf(RaceCase const& tested) {
  TextChanges changes = tested.file.changes;
  changes.push_back(
      {tested.file.passesAt, "passesPerWorker = " + std::to_string(tested.passes) + ";"});
  return fileWithChanges(std::string(RACE_SOURCE_DIR) + "/" + tested.file.source, changes);
}

// What the search and the reference find of one case, made once in a process; the reference,
// the costlier, only for the tests that read it.
struct Findings {
  std::string text;
  std::unique_ptr<WorkerProgram> program;
  Exploration exploration;
  bool referenced = false;
  ReferenceRaces reference;
  std::set<AccessPair> search;
};

AccessPair pairOf(races::RacePair const& pair) {
  auto const access = [](races::RaceAccess const& one) {
    return raceref::Access{one.worker, one.line, one.kind == AccessKind::write};
  };
  return raceref::pairOf(access(pair.first), access(pair.second));
}

enum class Reference { made, notNeeded };

Findings const& findingsOf(RaceCase const& tested, Reference reference = Reference::made) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Findings>> made;
  std::lock_guard<std::mutex> const lock(mutex);
  std::unique_ptr<Findings>& findings = made[tested.name];
  if (!findings) {
    findings = std::make_unique<Findings>();
    findings->text = textOf(tested);
    // Built from its text, kept by content, as race-demo's own workers are.
    findings->program =
        std::make_unique<WorkerProgram>(WorkerFile{tested.name + ".cpp", "", findings->text});
    findings->exploration = explore(*findings->program);
    for (races::DataRaceEntry const& entry : findings->exploration.dataRaces) {
      findings->search.insert(pairOf(entry.accesses));
    }
  }
  if (reference == Reference::made && !findings->referenced) {
    findings->reference = raceref::racesOf(tested.file.model(findings->text, tested.passes));
    findings->referenced = true;
  }
  return *findings;
}

std::set<AccessPair> without(std::set<AccessPair> const& these, std::set<AccessPair> const& those) {
  std::set<AccessPair> left;
  for (AccessPair const& pair : these) {
    if (those.count(pair) == 0) {
      left.insert(pair);
    }
  }
  return left;
}

class DataRaceSearch : public testing::TestWithParam<RaceCase> {};

// Inclusions, not equality, for the three sets differ: for the counter the search has a pair
// that is never first, and for race-demo without the lock the reference has pairs the search
// does not (at every number of passes). Each step the search runs whole is a run of single
// steps, so all it reports races in some interleaving. The first race of an interleaving comes
// after a prefix free of races: the steps that end before it give what they give run whole, and
// the two steps that hold it, begun side by side from one state, are what the search checks at
// each state. Later races may come of values only a step cut short can read: without the lock,
// worker 2 printing races only so. And the first race need not be every race: two increments'
// writes never race first.
TEST_P(DataRaceSearch, ReportsEveryFirstRaceAndNothingThatCannotRace) {
  Findings const& found = findingsOf(GetParam());
  ASSERT_EQ(0u, found.reference.stuck) << "the model of the file gets stuck";
  std::set<AccessPair> const missed = without(found.reference.first, found.search);
  std::set<AccessPair> const impossible = without(found.search, found.reference.all);
  EXPECT_TRUE(missed.empty()) << "first races of some interleaving that the search did not "
                                 "report:\n"
                              << raceref::describe(missed) << "the search reported:\n"
                              << raceref::describe(found.search);
  EXPECT_TRUE(impossible.empty()) << "the search reported races that no interleaving has:\n"
                                  << raceref::describe(impossible) << "the reference has:\n"
                                  << raceref::describe(found.reference.all);
  if (!found.reference.all.empty()) {
    EXPECT_FALSE(found.exploration.everyAccessLocked)
        << "accesses race, yet every access was taken for locked";
  }
}

TEST_P(DataRaceSearch, EachRaceReplaysToAScheduleThatMeetsIt) {
  Findings const& found = findingsOf(GetParam(), Reference::notNeeded);
  for (races::DataRaceEntry const& entry : found.exploration.dataRaces) {
    Replay const replayed = replay(*found.program, entry.schedule);
    std::set<AccessPair> met;
    for (races::RacePair const& pair : replayed.startRaces) {
      met.insert(pairOf(pair));
    }
    for (TraceStep const& step : replayed.trace) {
      for (races::RacePair const& pair : step.dataRaces) {
        met.insert(pairOf(pair));
      }
      for (auto const& beside : step.dataRacesBeside) {
        met.insert(pairOf(beside.second));
      }
    }
    EXPECT_EQ(1u, met.count(pairOf(entry.accesses)))
        << "schedule \"" << formatSchedule(entry.schedule) << "\" given for "
        << raceref::describe(pairOf(entry.accesses)) << " meets instead:\n"
        << raceref::describe(met);
  }
}

INSTANTIATE_TEST_SUITE_P(, DataRaceSearch, testing::ValuesIn(raceCases(false)), CaseName());

class DataRaceFree : public testing::TestWithParam<RaceCase> {};

TEST_P(DataRaceFree, ReportsNoRaceAndKeepsWhatIsPrinted) {
  Findings const& found = findingsOf(GetParam());
  EXPECT_TRUE(found.reference.all.empty()) << "the model of the file races:\n"
                                           << raceref::describe(found.reference.all);
  EXPECT_TRUE(found.search.empty()) << "the search reported:\n" << raceref::describe(found.search);
  EXPECT_FALSE(found.exploration.stepsRunWhole())
      << "no race was reported, yet the catalogue is of steps run whole";
  for (std::string const& block : GetParam().file.printed) {
    EXPECT_TRUE(isCatalogued(found.exploration, block))
        << "\"" << block << "\" is not among the " << found.exploration.blocks.size()
        << " blocks catalogued";
  }
}

INSTANTIATE_TEST_SUITE_P(, DataRaceFree, testing::ValuesIn(raceCases(true)), CaseName());

// The reference itself, on models small enough to work out by hand. Lines are made up: 1x for
// worker 1's code, 2x for worker 2's, 3x for worker 3's.
struct ReferenceCase {
  std::string name;
  std::function<ProgramModel()> model;
  std::set<AccessPair> all;
  std::set<AccessPair> first;
};

void PrintTo(ReferenceCase const& tested, std::ostream* out) { *out << tested.name; }

raceref::Access reads(int worker, int line) { return {worker, line, false}; }
raceref::Access writes(int worker, int line) { return {worker, line, true}; }

ProgramModel twoWorkers(std::function<void(raceref::WorkerCode&)> const& first,
                        std::function<void(raceref::WorkerCode&)> const& second) {
  ProgramModel model;
  model.workers.resize(2);
  first(model.workers[0]);
  second(model.workers[1]);
  model.variables = 1;
  return model;
}

// Worker 2 writes the variable, starts worker 3, which increments it, and reads it at line
// 21, after the wait or before it.
ProgramModel handOver(bool readBeforeTheWait) {
  ProgramModel model;
  model.workers.resize(3);
  raceref::WorkerCode& second = model.workers[1];
  second.write(20, 0, 1);
  second.start(3);
  if (readBeforeTheWait) {
    second.read(21, 0);
  }
  second.waitFor(3);
  if (!readBeforeTheWait) {
    second.read(21, 0);
  }
  model.workers[2].increment(30, 0);
  model.variables = 1;
  return model;
}

std::vector<ReferenceCase> referenceCases() {
  auto const pair = raceref::pairOf;
  return {
      {"IncrementsWithoutTheLock",
       [] {
         return twoWorkers([](auto& code) { code.increment(10, 0); },
                           [](auto& code) { code.increment(20, 0); });
       },
       {pair(reads(1, 10), writes(2, 20)), pair(writes(1, 10), reads(2, 20)),
        pair(writes(1, 10), writes(2, 20))},
       // A write meets the other's read before it can meet the other's write.
       {pair(reads(1, 10), writes(2, 20)), pair(writes(1, 10), reads(2, 20))}},
      {"IncrementsUnderTheLock",
       [] {
         auto const locked = [](int line) {
           return [line](raceref::WorkerCode& code) {
             code.lock();
             code.increment(line, 0);
             code.unlock();
           };
         };
         return twoWorkers(locked(10), locked(20));
       },
       {},
       {}},
      // The lock orders only what comes before its unlock.
      {"WriteAfterTheUnlock",
       [] {
         return twoWorkers(
             [](auto& code) {
               code.lock();
               code.unlock();
               code.write(10, 0, 1);
             },
             [](auto& code) {
               code.lock();
               code.read(20, 0);
               code.unlock();
             });
       },
       {pair(writes(1, 10), reads(2, 20))},
       {pair(writes(1, 10), reads(2, 20))}},
      {"HandOverByStartAndWait", [] { return handOver(false); }, {}, {}},
      {"ReadBeforeTheWait",
       [] { return handOver(true); },
       {pair(reads(2, 21), writes(3, 30))},
       {pair(reads(2, 21), writes(3, 30))}},
      // The print's strlen reads from the first character, which the append writes.
      {"AppendWhilePrinting",
       [] {
         return twoWorkers([](auto& code) { code.append(10, "ab"); },
                           [](auto& code) { code.print(20); });
       },
       {pair(writes(1, 10), reads(2, 20))},
       {pair(writes(1, 10), reads(2, 20))}},
  };
}

class DataRaceReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(DataRaceReference, FindsTheRacesWorkedOutByHand) {
  ReferenceRaces const found = raceref::racesOf(GetParam().model());
  EXPECT_EQ(0u, found.stuck);
  EXPECT_EQ(GetParam().all, found.all) << "expected to race:\n"
                                       << raceref::describe(GetParam().all) << "found:\n"
                                       << raceref::describe(found.all);
  EXPECT_EQ(GetParam().first, found.first) << "expected to race first:\n"
                                           << raceref::describe(GetParam().first) << "found:\n"
                                           << raceref::describe(found.first);
}

INSTANTIATE_TEST_SUITE_P(, DataRaceReference, testing::ValuesIn(referenceCases()), CaseName());

}  // namespace
