// What race-explore takes as a worker file: a regular file, once links are followed, of at
// most 1 MiB, neither empty; anything else is refused with a message of its own and status 2,
// at once, never waited on or read without end. A file's path may hold any character, in the
// build of its library, of its real programs and in the lines its reports name.
#include "explore/workers/worker_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/run/run_program.h"
#include "explore/simulation/refusal.h"
#include "explore/workers/dependency_list.h"
#include "tests/explore/support/programs.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using explore_test_support::raceDemoWith;
using explore_test_support::TempFolder;
using explore_test_support::TextChanges;
using race_worker_build::dependenciesIn;
using race_worker_build::maxWorkerFileBytes;
using race_worker_build::WorkerFile;
using race_worker_build::workerFileAt;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using test_support::CaseName;

namespace {

using Json = nlohmann::json;

// Whatever timeout a caller sets is replaced, while its other options, such as the environment,
// are kept. `options` is a copy, so the same one can be passed again for a second run.
ProgramRun runExplore(std::vector<std::string> arguments, RunOptions options = {}) {
  arguments.insert(arguments.begin(), RACE_EXPLORE);
  // A guard only: a refusal comes at once, and a read that blocks fails the test here.
  options.timeout = std::chrono::seconds(120);
  return runProgram(arguments, options);
}

// `path` is a function because the cases are set up before any test runs, when there is no
// temporary folder yet. Each test calls it with its own folder, and it makes the file there.
struct RefusedFile {
  char const* name;
  std::function<std::string(TempFolder const&)> path;
  char const* says;
};

class RefusedWorkerFile : public testing::TestWithParam<RefusedFile> {};

// A reader stuck on a FIFO or an endless device would end as a timeout, which is checked on its
// own so that it is not mistaken for a refusal with a wrong status.
TEST_P(RefusedWorkerFile, IsRefusedAtOnceWithStatus2) {
  TempFolder folder;
  std::string const path = GetParam().path(folder);
  ProgramRun const run = runExplore({"--workers", path});
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded() << run.standardError;
  // The message has to hold the path just as it was given. For a link that is the link's path, not
  // that of the file it leads to.
  EXPECT_NE(std::string::npos, run.standardError.find("--workers " + path + " " + GetParam().says))
      << run.standardError;
  EXPECT_EQ("", run.standardOutput);
}

// No one opens the FIFO for writing, so an ordinary open for reading would block. EXPECT is used
// because the ASSERT macros return without a value and so do not compile in a function that
// returns a string.
std::string fifoIn(TempFolder const& folder) {
  std::string const path = folder.path() + "/pipe.cpp";
  EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
  return path;
}

// The two devices fail in opposite ways when read: /dev/zero never ends, and /dev/null ends at
// once and would look like an empty file. Both must be called a device, so the kind of file has to
// be judged before its contents.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedWorkerFile,
    testing::Values(
        RefusedFile{"AFifo", fifoIn, "is a FIFO"},
        RefusedFile{"ALinkToAFifo",
                    [](TempFolder const& folder) {
                      // The link is an ordinary name for a file that would block, so the refusal
                      // must look at what it leads to.
                      std::string const link = folder.path() + "/link.cpp";
                      EXPECT_EQ(0, symlink(fifoIn(folder).c_str(), link.c_str()));
                      return link;
                    },
                    "is a FIFO"},
        RefusedFile{"EndlessDevice", [](TempFolder const&) { return std::string("/dev/zero"); },
                    "is a device"},
        RefusedFile{"EmptyDevice", [](TempFolder const&) { return std::string("/dev/null"); },
                    "is a device"},
        RefusedFile{"ADirectory", [](TempFolder const& folder) { return folder.path(); },
                    "is a directory"},
        RefusedFile{"TooLarge",
                    [](TempFolder const& folder) {
                      // One byte over the limit, the smallest size to be refused. The case
                      // AtTheLimit below takes exactly maxWorkerFileBytes, and together they fix
                      // the boundary.
                      return folder.write("large.cpp", std::string(maxWorkerFileBytes + 1, '\n'));
                    },
                    "is too large"},
        RefusedFile{"Empty", [](TempFolder const& folder) { return folder.write("empty.cpp", ""); },
                    "is empty"}),
    CaseName());

struct AcceptedFile {
  char const* name;
  std::function<std::string(TempFolder const&)> path;
  std::size_t size;
};

class AcceptedWorkerFile : public testing::TestWithParam<AcceptedFile> {};

// Calls workerFileAt in this process and builds nothing, so the contents need not define thread1
// or thread2.
TEST_P(AcceptedWorkerFile, IsReadWhole) {
  TempFolder folder;
  WorkerFile const file = workerFileAt(GetParam().path(folder));
  EXPECT_EQ(GetParam().size, file.source.size());
}

// "int x;\n" is 7 bytes. Reading through the link must give those 7, whereas the size of the link
// itself would be the length of the path it holds.
INSTANTIATE_TEST_SUITE_P(
    Files, AcceptedWorkerFile,
    testing::Values(AcceptedFile{"AtTheLimit",
                                 [](TempFolder const& folder) {
                                   return folder.write("limit.cpp",
                                                       std::string(maxWorkerFileBytes, '\n'));
                                 },
                                 maxWorkerFileBytes},
                    AcceptedFile{"ALinkToAFile",
                                 [](TempFolder const& folder) {
                                   std::string const link = folder.path() + "/link.cpp";
                                   EXPECT_EQ(0,
                                             symlink(folder.write("file.cpp", "int x;\n").c_str(),
                                                     link.c_str()));
                                   return link;
                                 },
                                 7}),
    CaseName());

// The file, a header beside it and the cache all in folders whose names hold a blank and
// characters that make's rules and shells quote.
TEST(WorkerFilePath, MayHoldBlanksAndQuotedCharacters) {
  TempFolder top;
  // In a make rule a blank separates names, # starts a comment and $ a variable; a shell also
  // treats blanks, $ and quotes specially.
  std::string const folder = top.path() + "/a folder #1 $x 'q'";
  std::string const cache = top.path() + "/the cache";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, mkdir(cache.c_str(), 0700));
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // race-explore reads it. The same holds for the worker file below.
  std::ofstream(folder + "/my texts.h") << "#define ADDITION \", added by worker 2\"\n";
  std::string const file = folder + "/my workers.cpp";
  std::ofstream(file) << raceDemoWith(
      TextChanges{{"#include \"workers.h\"", "#include \"workers.h\"\n#include \"my texts.h\""},
                  {"\", added by thread2\"", "ADDITION"}});
  RunOptions options;
  // The cache is a new folder inside `top`, so the first turn of the loop cannot find an earlier
  // build and must make one.
  options.environment = {{"XDG_CACHE_HOME", cache}};
  for (int run = 0; run < 2; ++run) {  // built, then found built
    ProgramRun const observed =
        runExplore({"--workers", file, "--observe", "2", "--json"}, options);
    ASSERT_EQ(0, observed.exitStatus) << observed.standardError;
    Json const report = Json::parse(observed.standardOutput);
    // These words stand in "my texts.h" and not in the changes made to the worker file, so a block
    // with them shows that the header was found beside the file.
    EXPECT_NE(std::string::npos, report.at("blocks").dump().find("added by worker 2"));
    EXPECT_EQ(0, report.at("outside_catalogue").get<int>());
  }
}

// The lines a report names are those of the file itself, wherever it is.
TEST(WorkerFilePath, NamesTheLinesOfTheFileAtAPathWithBlanks) {
  TempFolder top;
  std::string const lesson = std::string(RACE_SOURCE_DIR) + "/lessons/lock-none.cpp";
  std::string const copy = top.path() + "/lock none.cpp";
  // The copy has the same bytes as the lesson, so only its path can make the two reports differ.
  std::ofstream(copy) << std::ifstream(lesson).rdbuf();
  std::vector<Json> races;
  for (std::string const& file : {lesson, copy}) {
    ProgramRun const run = runExplore({"--workers", file, "--json"});
    ASSERT_EQ(0, run.exitStatus) << run.standardError;
    races.push_back(Json::parse(run.standardOutput).at("data_races"));
  }
  // Two empty lists would be equal as well, and the comparison at the end would prove nothing.
  ASSERT_FALSE(races[0].empty());
  // Likewise, two reports that both failed to find their lines would agree, so a null line is
  // ruled out first.
  EXPECT_TRUE(races[0].dump().find("\"line\":null") == std::string::npos) << races[0].dump();
  EXPECT_EQ(races[0], races[1]);
}

// `text` is a rule as compilers write it for make, with the characters special to make escaped,
// and `files` are the plain paths it stands for.
struct Rule {
  char const* name;
  std::string text;
  std::vector<std::string> files;
};

class DependencyRule : public testing::TestWithParam<Rule> {};

// The vectors are compared in order, and the target before the colon, w.o, must not be among the
// files.
TEST_P(DependencyRule, NamesEachFileAsItIs) {
  EXPECT_EQ(GetParam().files, dependenciesIn(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DependencyRule,
    testing::Values(
        Rule{"OnLinesGoingOn",
             "w.o: /a/w.cpp \\\n /src/workers.h \\\n /src/platform.h\n",
             {"/a/w.cpp", "/src/workers.h", "/src/platform.h"}},
        Rule{"WithBlanks", "w.o: /a\\ b/w\\ 1.cpp /c\\\tt.h\n", {"/a b/w 1.cpp", "/c\tt.h"}},
        Rule{"WithHashAndDollar", "w.o: /a/\\#1.h /a/$$x.h\n", {"/a/#1.h", "/a/$x.h"}},
        Rule{"WithBackslashes",
             "w.o: /a\\\\\\ b.h /c\\d.h /e\\\\ /f.h\n",
             {"/a\\ b.h", "/c\\d.h", "/e\\", "/f.h"}},
        Rule{"FirstRuleOnly", "w.o: /a.h\n/a.h:\n", {"/a.h"}}),
    CaseName());

}  // namespace
