// The cache of built worker files serves only code that the file holds: the text that was
// read is what is built, whatever happens to the file or its headers meanwhile; a damaged
// build is made again rather than loaded; a cache folder that another user owns or can
// write is refused; builds of one file at once all get one library; and a build that fails
// or is broken off leaves nothing behind. Each test has a cache folder of its own, and
// forces the order of events through the build's hook.
#include "explore/workers/build_cache.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "common/run/run_program.h"
#include "common/whole_file.h"
#include "explore/search/explorer.h"
#include "explore/simulation/refusal.h"
#include "explore/workers/worker_build.h"
#include "explore/workers/worker_program.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using common::readWholeFile;
using explore_test_support::raceDemoWith;
using explore_test_support::TempFolder;
using explore_test_support::TextChanges;
using explore_test_support::variantPath;
using race_search::CatalogueEntry;
using race_search::explore;
using race_simulation::Refusal;
using race_worker_build::abandonedBuildMinutes;
using race_worker_build::BuildPoint;
using race_worker_build::cacheRoot;
using race_worker_build::CompiledWorkers;
using race_worker_build::compileWorkers;
using race_worker_build::exists;
using race_worker_build::RealProgram;
using race_worker_build::realProgramOf;
using race_worker_build::setBuildHook;
using race_worker_build::WorkerFile;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;
using race_worker_build::writeWholeFile;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using test_support::CaseName;

namespace {

// The owner given to folders in the refused-folder cases. Giving a folder away normally needs
// privilege, so those cases are skipped where chown fails.
uid_t const nobody = 65534;

// race-demo's workers at two passes, worker 2 appending `addition`, which its library's
// text then holds.
std::string workersAdding(std::string const& addition) {
  // The replacement covers the whole literal, quotes included: "first text" turns `", added by
  // thread2"` into `", first text"`. The addition is pasted into C++ source as it stands, so it
  // must hold no quote or backslash.
  return raceDemoWith(TextChanges{{"passesPerWorker = 25", "passesPerWorker = 2"},
                                  {"\", added by thread2\"", "\", " + addition + "\""}});
}

std::string contentOf(std::string const& path) {
  std::string content;
  readWholeFile(path, content);
  return content;
}

// Searches the raw bytes, so a string literal compiled into a library is found without loading it.
// This tells which version of a source text was built.
bool holds(std::string const& path, std::string const& text) {
  return contentOf(path).find(text) != std::string::npos;
}

// Whether a simulation of the library finds a block with `text`: the library loads and runs.
bool explorationFinds(WorkerFile const& file, std::string const& text) {
  // Binding the loop to the `blocks` member keeps the temporary catalogue alive until the loop
  // ends.
  for (CatalogueEntry const& entry : explore(WorkerProgram(file)).blocks) {
    if (entry.block.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The names in `folder` that start with "building-".
std::vector<std::string> buildingFolders(std::string const& folder) {
  // Stays empty also when the folder cannot be opened. The names come in the order the directory
  // gives them.
  std::vector<std::string> names;
  if (DIR* const listing = opendir(folder.c_str())) {
    while (dirent* const entry = readdir(listing)) {
      std::string const name = entry->d_name;
      // The prefix is 9 characters long. A shorter name such as "." simply compares unequal.
      if (name.compare(0, 9, "building-") == 0) {
        names.push_back(name);
      }
    }
    closedir(listing);
  }
  return names;
}

// Points the cache at a temporary folder through the environment. That variable and the build hook
// are both shared by the whole process, so tests on this fixture must run one after another within
// a process, and each must leave both as it found them.
class BuildCache : public testing::Test {
 protected:
  void SetUp() override {
    char const* const before = std::getenv("XDG_CACHE_HOME");
    // An unset variable and an empty one are told apart, so that TearDown can restore either
    // exactly.
    hadCache_ = before != nullptr;
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    cacheBefore_ = hadCache_ ? before : "";
    setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1);
  }
  void TearDown() override {
    // The tests' hooks capture locals of the test body by reference, and those are gone by now.
    // Clearing the hook here, which also happens after a failed ASSERT, keeps a later test's build
    // from calling into them.
    setBuildHook(nullptr);
    if (hadCache_) {
      setenv("XDG_CACHE_HOME", cacheBefore_.c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }

  // The cache folder's path spelled out independently of cacheRoot(), so a test can check where
  // the folder lands. Tests that chmod the folder or make entries in it call cacheRoot() instead
  // and rely on it existing once that call returns.
  std::string root() const { return cache_.path() + "/race-explore"; }

  // Worker files live in a folder apart from the cache, so writing them never touches the cache's
  // own entries.
  TempFolder files_;

 private:
  TempFolder cache_;
  bool hadCache_ = false;
  std::string cacheBefore_;
};

TEST_F(BuildCache, BuildsTheTextThatWasReadThoughTheFileChangesBeforeTheCompile) {
  std::string const file = files_.write("workers.cpp", workersAdding("first text"));
  // The text is read here, before the hook is set. The hook rewrites the file in the middle of the
  // build, so only a build that works from this object can hold the first text.
  WorkerFile const read = workerFileAt(file);
  setBuildHook([&](BuildPoint point) {
    if (point == BuildPoint::copyWritten) {
      files_.write("workers.cpp", workersAdding("second text"));
    }
  });
  CompiledWorkers const first = compileWorkers(read);
  setBuildHook(nullptr);
  EXPECT_TRUE(holds(first.library, "first text"));
  EXPECT_FALSE(holds(first.library, "second text"));
  EXPECT_EQ(file, first.compiledPath) << "the debug lines must name the file itself";

  CompiledWorkers const second = compileWorkers(workerFileAt(file));
  // A changed text gets a folder of its own, so the earlier build is not overwritten.
  EXPECT_NE(first.folder, second.folder);
  EXPECT_TRUE(holds(second.library, "second text"));
}

TEST_F(BuildCache, BuildsAgainWhenAHeaderChangesDuringTheBuild) {
  // Gives a header line such as `#define ADDITION ", first text"`. The macro carries its own
  // quotes because it replaces the whole literal in the worker file.
  auto const texts = [](std::string const& addition) {
    return "#define ADDITION \", " + addition + "\"\n";
  };
  files_.write("texts.h", texts("first text"));
  std::string const file = files_.write(
      "workers.cpp", raceDemoWith(TextChanges{
                         {"#include \"workers.h\"", "#include \"workers.h\"\n#include \"texts.h\""},
                         {"passesPerWorker = 25", "passesPerWorker = 2"},
                         {"\", added by thread2\"", "ADDITION"}}));
  int compiles = 0;
  setBuildHook([&](BuildPoint point) {
    // Only the first compile changes the header. It has already read the first text by then, so
    // the second text can reach the library only through another compile, during which the header
    // stays put.
    if (point == BuildPoint::compiled && ++compiles == 1) {
      files_.write("texts.h", texts("second text"));
    }
  });
  CompiledWorkers const built = compileWorkers(workerFileAt(file));
  EXPECT_TRUE(holds(built.library, "second text"));
  EXPECT_FALSE(holds(built.library, "first text")) << "kept under the header's new digest";
}

struct Damage {
  char const* name;
  char const* file;                                        // in the build's folder
  std::function<std::string(std::string const&)> content;  // from the content it had
};

// TEST_P needs a parameter interface, which is added here beside the fixture because BuildCache is
// a plain testing::Test.
class DamagedBuild : public BuildCache, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedBuild, IsBuiltAgainRatherThanLoaded) {
  std::string const file = files_.write("workers.cpp", workersAdding("the addition"));
  CompiledWorkers const built = compileWorkers(workerFileAt(file));
  // The damage is done inside the finished build's folder, while the worker file itself is
  // unchanged. The next compileWorkers therefore looks up the same build and has to notice the
  // damage.
  std::string const damaged = built.folder + "/" + GetParam().file;
  writeWholeFile(damaged, GetParam().content(contentOf(damaged)));

  int builds = 0;
  // Reaching copyWritten means a build really started; a call served from the cache leaves the
  // count alone. The count must be 1 after the damage and still 1 after a further call.
  setBuildHook([&](BuildPoint point) { builds += point == BuildPoint::copyWritten ? 1 : 0; });
  CompiledWorkers const again = compileWorkers(workerFileAt(file));
  EXPECT_EQ(1, builds);
  EXPECT_EQ(built.library, again.library);
  EXPECT_TRUE(explorationFinds(workerFileAt(file), "the addition"));
  compileWorkers(workerFileAt(file));
  EXPECT_EQ(1, builds) << "the build made again is not taken as whole";
}

// GarbageLibrary keeps the original size, so a size check alone would miss it.
// ChangedCopyOfTheFile leaves the library intact and the copy still valid C++, so only comparing
// the copy shows the change. InputsWithoutTheFile keeps just the first line: "a\nb\n" becomes
// "a\n".
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedBuild,
    testing::Values(
        Damage{"TruncatedLibrary", "workers.so",
               [](std::string const& was) { return was.substr(0, was.size() / 2); }},
        Damage{"GarbageLibrary", "workers.so",
               [](std::string const& was) { return std::string(was.size(), 'x'); }},
        Damage{"EmptyInputs", "inputs", [](std::string const&) { return std::string(); }},
        Damage{"GarbageInputs", "inputs",
               [](std::string const&) { return std::string("garbage\n"); }},
        Damage{"InputsWithoutTheFile", "inputs",
               [](std::string const& was) { return was.substr(0, was.find('\n') + 1); }},
        Damage{"ChangedCopyOfTheFile", "source/workers.cpp",
               [](std::string const& was) { return was + "\nint extra;\n"; }},
        Damage{"EmptyDigestOfTheLibrary", "workers.so.sha256",
               [](std::string const&) { return std::string(); }}),
    CaseName());

TEST_F(BuildCache, BuildsADamagedRealProgramAgain) {
  std::string const file = files_.write("workers.cpp", workersAdding("the addition"));
  CompiledWorkers const built = compileWorkers(workerFileAt(file));
  std::string const program = realProgramOf(built, RealProgram::demo);
  // The first 100 bytes cannot run as a program. The second call must return the same path with a
  // working program behind it, which running it then confirms.
  writeWholeFile(program, contentOf(program).substr(0, 100));
  EXPECT_EQ(program, realProgramOf(built, RealProgram::demo));
  ProgramRun const run = runProgram({program});
  EXPECT_TRUE(run.succeeded()) << run.howItEnded() << run.standardError;
}

struct ForeignFolder {
  char const* name;
  bool entry;  // the build's own folder, not the cache's
  uid_t owner;
  mode_t mode;
  // Part of the refusal's message, which tells a refusal over ownership from one over permissions.
  char const* says;
};

class RefusedCacheFolder : public BuildCache, public testing::WithParamInterface<ForeignFolder> {};

TEST_P(RefusedCacheFolder, IsRefusedByName) {
  ForeignFolder const& tested = GetParam();
  std::string const file = files_.write("workers.cpp", workersAdding("the addition"));
  // For a build's folder, a first compile must succeed while the permissions are still good, since
  // that is what creates the folder. For the cache's own folder, cacheRoot() is enough.
  std::string const folder = tested.entry ? compileWorkers(workerFileAt(file)).folder : cacheRoot();
  // The group is set to the same number as the user. A folder that should stay the user's own is
  // not passed to chown at all, so those cases run without privilege.
  if (tested.owner != getuid() && chown(folder.c_str(), tested.owner, tested.owner) != 0) {
    GTEST_SKIP() << "cannot give " << folder << " to uid " << tested.owner << ": "
                 << std::strerror(errno);
  }
  ASSERT_EQ(0, chmod(folder.c_str(), tested.mode));
  try {
    compileWorkers(workerFileAt(file));
    ADD_FAILURE() << "the folder was used";
  } catch (Refusal const& refusal) {
    std::string const what = refusal.what();
    // The space after the path matters: it shows that the path ends there, so a message naming a
    // build's folder inside the cache cannot pass for one naming the cache folder.
    EXPECT_NE(std::string::npos, what.find("the cache folder " + folder + " ")) << what;
    EXPECT_NE(std::string::npos, what.find(tested.says)) << what;
  }
}

// One condition is wrong in each case. The folders of another user have mode 0700, so only
// ownership can be the reason. 0703 and 0720 grant writing without reading, so the write bit alone
// must be enough.
INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedCacheFolder,
    testing::Values(
        ForeignFolder{"CacheOfAnotherUser", false, nobody, 0700, "belongs to another user"},
        ForeignFolder{"CacheWritableByItsGroup", false, getuid(), 0770, "can be written"},
        ForeignFolder{"CacheWritableByOthers", false, getuid(), 0703, "can be written"},
        ForeignFolder{"BuildOfAnotherUser", true, nobody, 0700, "belongs to another user"},
        ForeignFolder{"BuildWritableByItsGroup", true, getuid(), 0720, "can be written"}),
    CaseName());

TEST_F(BuildCache, MakesItsFoldersForTheUserAlone) {
  std::string const file = files_.write("workers.cpp", workersAdding("the addition"));
  CompiledWorkers const built = compileWorkers(workerFileAt(file));
  for (std::string const& folder : {root(), built.folder}) {
    struct stat status {};
    ASSERT_EQ(0, stat(folder.c_str(), &status));
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(0700u, status.st_mode & 0777) << folder;
  }
}

TEST_F(BuildCache, RefusesAForeignCacheFolderWithStatus2) {
  ASSERT_EQ(0, chmod(cacheRoot().c_str(), 0777));
  RunOptions options;
  // Cutting root() at its last slash gives back the temporary cache folder, as
  // "/tmp/x/race-explore" gives "/tmp/x". The test cannot name cache_ itself, which is private to
  // the fixture.
  options.environment = {{"XDG_CACHE_HOME", root().substr(0, root().rfind('/'))}};
  ProgramRun const run = runProgram({RACE_EXPLORE, "--workers", variantPath("lock_held")}, options);
  EXPECT_EQ(2, run.exitStatus) << run.standardError;
  EXPECT_NE(std::string::npos, run.standardError.find(root())) << run.standardError;
}

// Every thread builds, and none puts its build in place before all have built.
TEST_F(BuildCache, BuildsOfOneFileFromEightThreadsAllGetOneLibrary) {
  int const threads = 8;
  std::string const file = files_.write("workers.cpp", workersAdding("the addition"));
  std::mutex mutex;
  std::condition_variable allBuilt;
  int built = 0;
  // The hook runs on each building thread and acts as a barrier: no build passes this point until
  // eight have arrived, so no thread can be served another's finished build. All eight calls must
  // therefore really build, as the wait has no timeout.
  setBuildHook([&](BuildPoint point) {
    if (point == BuildPoint::recorded) {
      std::unique_lock<std::mutex> lock(mutex);
      ++built;
      allBuilt.notify_all();
      allBuilt.wait(lock, [&] { return built == threads; });
    }
  });
  // Each thread writes only its own slot and the vectors are never resized, so no lock is needed.
  // The slots are read after the joins.
  std::vector<std::string> libraries(threads);
  std::vector<std::string> failures(threads);
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    // The index is copied because the loop goes on changing it. The locals captured by reference
    // outlive the threads, which are joined below.
    running.emplace_back([&, i] {
      try {
        libraries[i] = compileWorkers(workerFileAt(file)).library;
      } catch (std::exception const& failure) {
        // An exception that left the thread's function would end the whole process, so its text is
        // kept and checked on the main thread.
        failures[i] = failure.what();
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  setBuildHook(nullptr);
  EXPECT_EQ(threads, built);
  for (int i = 0; i < threads; ++i) {
    EXPECT_EQ("", failures[i]);
    EXPECT_EQ(libraries[0], libraries[i]);
  }
  // The builds that lost the race to be put in place must have removed their working folders too.
  EXPECT_TRUE(buildingFolders(root()).empty());
  EXPECT_TRUE(explorationFinds(workerFileAt(file), "the addition"));
}

// A build broken off at each point of it, by a throw from the hook, leaves no folder and no
// build in place.
class BrokenOffBuild : public BuildCache, public testing::WithParamInterface<BuildPoint> {};

TEST_P(BrokenOffBuild, LeavesNothingBehind) {
  std::string const file = files_.write("workers.cpp", workersAdding("the addition"));
  BuildPoint const breakAt = GetParam();
  setBuildHook([&](BuildPoint point) {
    if (point == breakAt) {
      // The exception passes out through compileWorkers, which has to clean up while it unwinds.
      throw std::runtime_error("broken off");
    }
  });
  EXPECT_THROW(compileWorkers(workerFileAt(file)), std::runtime_error);
  EXPECT_TRUE(buildingFolders(root()).empty());
  setBuildHook(nullptr);
  int builds = 0;
  setBuildHook([&](BuildPoint point) { builds += point == BuildPoint::copyWritten ? 1 : 0; });
  compileWorkers(workerFileAt(file));
  // A build must start here; a count of 0 would mean the broken-off one was found in the cache and
  // served.
  EXPECT_EQ(1, builds) << "a build broken off was taken as whole";
}

std::string pointName(testing::TestParamInfo<BuildPoint> const& tested) {
  char const* const names[] = {"BeforeTheCompile", "AfterTheLink", "BeforeItIsPutInPlace"};
  // Indexes by the enumerator's value, so the names must follow the order in which BuildPoint
  // declares its points, starting from 0. A new point needs a name here before it is added to the
  // cases.
  return names[static_cast<int>(tested.param)];
}

INSTANTIATE_TEST_SUITE_P(Points, BrokenOffBuild,
                         testing::Values(BuildPoint::copyWritten, BuildPoint::compiled,
                                         BuildPoint::recorded),
                         pointName);

TEST_F(BuildCache, LeavesNothingBehindWhenTheFileDoesNotCompile) {
  // Dropping the semicolon makes a syntax error, so the compiler itself fails rather than the
  // hook, and the failure must arrive as a Refusal.
  std::string const file = files_.write("workers.cpp", raceDemoWith({{"return 0;", "return 0"}}));
  EXPECT_THROW(compileWorkers(workerFileAt(file)), Refusal);
  EXPECT_TRUE(buildingFolders(root()).empty());
}

TEST_F(BuildCache, RemovesTheFoldersOfAbandonedBuildsOnly) {
  std::string const abandoned = cacheRoot() + "/building-abandoned";
  std::string const running = cacheRoot() + "/building-running";
  ASSERT_EQ(0, mkdir(abandoned.c_str(), 0700));
  ASSERT_EQ(0, mkdir(running.c_str(), 0700));
  // Sets the access and modification times to one minute past the limit: with a limit of 60
  // minutes, 61 * 60 = 3660 seconds ago. The other folder keeps the time it was just made, so age
  // is the only difference between the two besides their names.
  timeval const longAgo[2] = {{time(nullptr) - (abandonedBuildMinutes + 1) * 60, 0},
                              {time(nullptr) - (abandonedBuildMinutes + 1) * 60, 0}};
  ASSERT_EQ(0, utimes(abandoned.c_str(), longAgo));
  // The clean-up is a side effect of an ordinary build, so compiling any file is enough to set it
  // off.
  compileWorkers(workerFileAt(files_.write("workers.cpp", workersAdding("the addition"))));
  EXPECT_FALSE(exists(abandoned));
  EXPECT_TRUE(exists(running));
}

}  // namespace
