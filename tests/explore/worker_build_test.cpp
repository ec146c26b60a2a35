// Worker files built as race-explore itself was built and kept by what went into them: a
// file is built once, built again when it or a header it includes changes, a file that does
// not build is refused with the compiler's own messages, and the real programs built from a
// file are judged against the catalogue of that very file.
#include "explore/workers/worker_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/run/run_program.h"
#include "explore/search/explorer.h"
#include "explore/simulation/refusal.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using explore_test_support::raceDemoWith;
using explore_test_support::TempFolder;
using explore_test_support::TextChanges;
using explore_test_support::variantPath;
using race_search::CatalogueEntry;
using race_search::explore;
using race_worker_build::CompiledWorkers;
using race_worker_build::compileWorkers;
using race_worker_build::workerFileAt;
using race_worker_build::WorkerProgram;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using test_support::CaseName;

namespace {

using Json = nlohmann::json;

// One replacement is wrapped into a TextChanges list for the function of the same name at file
// scope. Inside this namespace the plain name finds this overload first and hides the other, so a
// test with several changes has to write `::raceDemoWith`.
std::string raceDemoWith(std::string const& from, std::string const& to) {
  return ::raceDemoWith(TextChanges{{from, to}});
}

// Tells a file apart from another one put at the same path later, which comparing the paths cannot
// do.
ino_t inodeOf(std::string const& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_ino;
}

ProgramRun runExplore(std::vector<std::string> arguments, RunOptions options = {}) {
  arguments.insert(arguments.begin(), RACE_EXPLORE);
  return runProgram(arguments, options);
}

// The first call may itself find a build kept from an earlier run of this test. That does no harm,
// since only the two calls are compared with each other.
TEST(WorkerBuild, BuildsAFileOnceAndFindsItBuiltAfterwards) {
  TempFolder folder;
  std::string const file =
      folder.write("workers.cpp", raceDemoWith("passesPerWorker = 25", "passesPerWorker = 2"));
  CompiledWorkers const first = compileWorkers(workerFileAt(file));
  CompiledWorkers const again = compileWorkers(workerFileAt(file));
  // An equal path is not enough: a second build could have written over the same name. The inode
  // check below covers that case.
  EXPECT_EQ(first.library, again.library);
  EXPECT_EQ(inodeOf(first.library), inodeOf(again.library)) << "it was built again";
}

// The worker file keeps its path and its text throughout, and only texts.h is rewritten. A build
// looked up by the worker file alone would therefore be found again, and wrongly used.
TEST(WorkerBuild, BuildsAgainWhenAHeaderItIncludesChanges) {
  TempFolder folder;
  folder.write("texts.h", "#define ADDITION \", added by thread2\"\n");
  // The text that thread2 adds is moved out of the file into the macro ADDITION, so what the
  // blocks say depends on the header. All three replacements are needed: without the include,
  // ADDITION would be undefined.
  std::string const file = folder.write(
      "workers.cpp", ::raceDemoWith(TextChanges{
                         {"#include \"workers.h\"", "#include \"workers.h\"\n#include \"texts.h\""},
                         {"passesPerWorker = 25", "passesPerWorker = 3"},
                         {"\", added by thread2\"", "ADDITION"}}));
  // Built before the header changes, so that an old build exists for the second construction to
  // pick up by mistake. `before` itself is not used again.
  WorkerProgram const before(workerFileAt(file));
  folder.write("texts.h", "#define ADDITION \", added by worker 2\"\n");
  WorkerProgram const after(workerFileAt(file));
  bool changed = false;
  // One block with the new text is enough. From the old build ADDITION would still read ", added
  // by thread2", so no block would match and `changed` would stay false.
  for (CatalogueEntry const& entry : explore(after).blocks) {
    changed = changed || entry.block.find(", added by worker 2") != std::string::npos;
  }
  EXPECT_TRUE(changed) << "the old build of the file was used";
}

// `says` is a piece of the expected message, not the whole of it, as the rest depends on the
// compiler and on the path of the temporary folder.
struct BadFile {
  char const* name;
  std::string source;
  char const* says;
};

class UnbuildableFile : public testing::TestWithParam<BadFile> {};

// Besides the expected words, the message has to name mine.cpp, so that the user can tell which
// file was refused. Standard error is printed with each failed check, as it holds the reason.
TEST_P(UnbuildableFile, IsRefusedWithTheCompilersMessagesAndStatus2) {
  TempFolder folder;
  std::string const file = folder.write("mine.cpp", GetParam().source);
  ProgramRun const run = runExplore({"--workers", file});
  EXPECT_EQ(2, run.exitStatus) << run.standardError;
  EXPECT_NE(std::string::npos, run.standardError.find(GetParam().says)) << run.standardError;
  EXPECT_NE(std::string::npos, run.standardError.find("mine.cpp")) << run.standardError;
  EXPECT_EQ("", run.standardOutput);
}

// The first case drops a semicolon, and any message with "error:" in it will do, whatever the
// compiler's wording. The second renames the definition of thread2 to thread3, which leaves the
// file without one of the two functions the message asks for.
INSTANTIATE_TEST_SUITE_P(
    Files, UnbuildableFile,
    testing::Values(
        BadFile{"ASyntaxError", raceDemoWith("return 0;", "return 0"), "error:"},
        BadFile{"NoThread2",
                raceDemoWith("std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {",
                             "std::uint32_t RACE_THREAD_CALL thread3(void* sharedString) {"),
                "it must define thread1 and thread2"}),
    CaseName());

// The folder itself exists in both runs. In the second only none.cpp is absent from it, so the two
// refusals must differ in their words while sharing status 2.
TEST(WorkerBuild, RefusesAFolderOrAMissingFileWithStatus2) {
  TempFolder folder;
  ProgramRun const directory = runExplore({"--workers", folder.path()});
  EXPECT_EQ(2, directory.exitStatus);
  EXPECT_NE(std::string::npos, directory.standardError.find("is a directory"))
      << directory.standardError;
  ProgramRun const missing = runExplore({"--workers", folder.path() + "/none.cpp"});
  EXPECT_EQ(2, missing.exitStatus);
  EXPECT_NE(std::string::npos, missing.standardError.find("cannot read")) << missing.standardError;
}

TEST(WorkerBuild, KeepsItsBuildsUnderHomeWhereNoCacheFolderIsSet) {
  TempFolder home;
  RunOptions options;
  // HOME is a temporary folder, so a .cache/race-explore found in it was made by this run, and the
  // user's own folder is not consulted for it.
  options.environment = {{"XDG_CACHE_HOME", ""}, {"HOME", home.path()}};
  ProgramRun const run = runExplore({"--workers", variantPath("lock_held"), "--json"}, options);
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  struct stat status {};
  EXPECT_EQ(0, stat((home.path() + "/.cache/race-explore").c_str(), &status));
}

// A threshold other than race-demo's: the real runs are read against the catalogue of the
// code that ran, whatever lengths its blocks have.
TEST(WorkerBuild, ObservesRealRunsOfTheFileAgainstItsOwnCatalogue) {
  TempFolder folder;
  // The threshold becomes 100 in place of 70, so a catalogue made from race-demo's own code would
  // not fit these runs.
  std::string const file =
      folder.write("threshold100.cpp", raceDemoWith("printThreshold = 70", "printThreshold = 100"));
  ProgramRun const run = runExplore({"--workers", file, "--observe", "3", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  Json const report = Json::parse(run.standardOutput);
  // `at` throws when a key is absent, so a renamed field of the report fails the test instead of
  // passing unnoticed.
  EXPECT_EQ(0, report.at("outside_catalogue").get<int>());
  EXPECT_TRUE(report.at("problems").empty()) << report.at("problems").dump();
  // Without this an empty list would skip the loop below, and the test would pass having checked
  // no block.
  ASSERT_FALSE(report.at("blocks").empty());
  for (Json const& block : report.at("blocks")) {
    EXPECT_TRUE(block.at("catalogued").get<bool>()) << block.dump();
  }
}

// A schedule that deadlocks, on real threads: they end stuck as the simulation says, and the
// run is ended for them, not waited for.
TEST(WorkerBuild, ReplaysADeadlockOnRealThreadsAndEndsIt) {
  ProgramRun const run = runExplore(
      {"--workers", variantPath("lock_forgotten"), "--replay", "2*3 1*2", "--real", "--json"});
  // A deadlock is a result to be reported, not a failure of race-explore, so the status is 0.
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  Json const replay = Json::parse(run.standardOutput);
  EXPECT_TRUE(replay.at("matches_simulation").get<bool>());
  // Has to come before the next line: `at("workers")` on a null would throw, where this check
  // stops the test and shows the value instead.
  ASSERT_TRUE(replay.at("deadlock").is_object()) << replay.at("deadlock").dump();
  // Both workers have to be listed as stuck, not just the one that blocked last.
  EXPECT_EQ(2u, replay.at("deadlock").at("workers").size());
}

}  // namespace
