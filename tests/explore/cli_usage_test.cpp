// race-explore's usage errors: status 2 and a one-line reason within 80 columns, and --html
// refused over any of its inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/run/run_program.h"
#include "explore/cli/html_output.h"
#include "tests/explore/support/run_explore.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"

using explore_test_support::contains;
using explore_test_support::runExplore;
using explore_test_support::TempFolder;
using race_explore::htmlInputs;
using race_explore::overwrittenInput;
using race_explore::Settings;
using run_program::ProgramRun;
using test_support::CaseName;

namespace {

using Json = nlohmann::json;

// Checks what race-explore refuses, and in which words. A table of wrong command lines goes
// through the program itself, and each row's message, completed with the program's name and a line
// break, must be all that is written. For --html, InputsFolder sets up files and links anew for
// each test: one suite runs the program on several paths to the same worker file, and the other
// asks overwrittenInput directly, with the list htmlInputs makes, which paths are refused and
// which are not.
struct UsageError {
  char const* name;
  std::vector<std::string> arguments;
  std::string message;  // all of standard error but "race-explore: " and the line break
};

class ExploreUsage : public testing::TestWithParam<UsageError> {};

TEST_P(ExploreUsage, FailsWithStatus2AndAOneLineReasonWithin80Columns) {
  ProgramRun const run = runExplore(GetParam().arguments);
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded();
  EXPECT_EQ(std::string("race-explore: ") + GetParam().message + "\n", run.standardError);
  // 80 columns and the line break.
  EXPECT_LE(run.standardError.size(), 81u) << run.standardError;
  // A script that reads standard output must not take part of a refused run for a result.
  EXPECT_EQ("", run.standardOutput);
}

// Several rows below share these two texts. They are defined ahead of the table because objects at
// namespace scope in one file are initialised in the order of their definitions.
std::string const boundRange = "--max-preemptions must be a whole number from 0 to 1000";
std::string const observeRange = "--observe must be a whole number from 1 to 100000";

// A table, not testing::Values(...): sixty cases as one variadic call compile slowly under
// AddressSanitizer.
std::vector<UsageError> usageErrors() {
  // Positions in a schedule count from 1, so in "1*0" the count is reported at 2, where its *
  // stands. A line break or a stray byte is shown escaped, which keeps the message on one line.
  // Worker 5 is wrong as notation, while worker 3 is valid notation for a worker that has not
  // started. "1*100000" is within the limit of 999999 on a count, yet beyond the 59 choices the
  // run offers. Long arguments lose their middle: the path of 13 + 100 = 113 characters keeps its
  // beginning and its end.
  return {
      UsageError{"UnknownOption", {"--bogus"}, "unknown option --bogus (see race-explore --help)"},
      UsageError{
          "MistypedOption", {"--replya", "1"}, "unknown option --replya (did you mean --replay?)"},
      UsageError{"OptionWithOneDash",
                 {"-observe", "1"},
                 "unknown option -observe (did you mean --observe?)"},
      UsageError{"StartOfAnOption",
                 {"--max", "1"},
                 "unknown option --max (did you mean --max-preemptions?)"},
      UsageError{"LongUnknownOption",
                 {"--" + std::string(200, 'x')},
                 "unknown option --xxxxxxxxx...xxxxxxxxxxx (see race-explore --help)"},
      UsageError{
          "StrayArgument", {"replay"}, "unexpected argument replay (did you mean --replay?)"},
      UsageError{"MissingValue", {"--observe"}, "--observe needs a whole number from 1 to 100000"},
      UsageError{"OptionInPlaceOfAValue", {"--replay", "--json"}, "--replay needs a schedule"},
      UsageError{"GivenTwice", {"--replay", "1", "--replay", "2"}, "--replay was given twice"},
      UsageError{"FlagWithAValue", {"--json=yes"}, "--json takes no value"},
      UsageError{
          "EmptyPort", {"--serve", "--port", ""}, "--port must be a whole number from 0 to 65535"},
      UsageError{"EmptyTimeout",
                 {"--observe", "1", "--timeout", ""},
                 "--timeout must be a whole number from 1 to 3600"},
      UsageError{"EmptySeed",
                 {"--observe", "1", "--noise", "--seed="},
                 "--seed must be a whole number from 0 to 999999999999999999"},
      UsageError{"EmptyProgram",
                 {"--observe", "1", "--program", ""},
                 "--program needs a path, not an empty one"},
      UsageError{"EmptyHtmlFile", {"--html", ""}, "--html needs a file name, not an empty one"},
      UsageError{"LeadingZerosBeyondTheRange",
                 {"--observe", "000000000000000000000100001"},
                 observeRange.c_str()},
      UsageError{"WorkerFive",
                 {"--replay", "5"},
                 "schedule: '5' at position 1: not a worker (1 to 4) or *COUNT"},
      UsageError{
          "WorkerThree", {"--replay", "3"}, "choice 1 of the schedule: worker 3 has not started"},
      UsageError{"NewlineInASchedule",
                 {"--replay", "1\n2"},
                 "schedule: '\\n' at position 2: not a worker (1 to 4) or *COUNT"},
      UsageError{"InvalidUtf8InASchedule",
                 {"--replay", "\xff"},
                 "schedule: '\\xff' at position 1: not a worker (1 to 4) or *COUNT"},
      UsageError{"ZeroCount",
                 {"--replay", "1*0"},
                 "schedule: the count at position 2 must be from 1 to 999999"},
      UsageError{"ScheduleLongerThanTheRun",
                 {"--replay", "1*100000"},
                 "the schedule has 100000 choices, but the run offers only 59"},
      UsageError{"NegativeBound", {"--max-preemptions", "-1"}, boundRange.c_str()},
      UsageError{"HugeBound", {"--max-preemptions", "99999999999"}, boundRange.c_str()},
      UsageError{"FractionalBound", {"--max-preemptions", "1.5"}, boundRange.c_str()},
      UsageError{"NoRuns", {"--observe", "0"}, observeRange.c_str()},
      UsageError{"RunsNotANumber", {"--observe", "abc"}, observeRange.c_str()},
      UsageError{"TooManyRuns", {"--observe", "100001"}, observeRange.c_str()},
      UsageError{"ZeroTimeout",
                 {"--observe", "1", "--timeout", "0"},
                 "--timeout must be a whole number from 1 to 3600"},
      UsageError{"ReplayWithABound",
                 {"--replay", "1", "--max-preemptions", "1"},
                 "--replay cannot be used with --max-preemptions"},
      UsageError{
          "ProgramWithoutObserve", {"--program", "/bin/true"}, "--program requires --observe"},
      UsageError{"RealWithoutReplay", {"--real"}, "--real requires --replay"},
      UsageError{"NoiseWithoutObserve", {"--noise"}, "--noise requires --observe"},
      UsageError{"SeedWithoutNoise", {"--observe", "1", "--seed", "3"}, "--seed requires --noise"},
      UsageError{"SeedNotANumber",
                 {"--observe", "1", "--noise", "--seed", "x"},
                 "--seed must be a whole number from 0 to 999999999999999999"},
      UsageError{"PortWithoutServe", {"--port", "80"}, "--port requires --serve"},
      UsageError{
          "ServeWithReplay", {"--serve", "--replay", "1"}, "--serve cannot be used with --replay"},
      UsageError{"JsonWithServe", {"--serve", "--json"}, "--json cannot be used with --serve"},
      UsageError{"ProgramThatCannotRun",
                 {"--observe", "1", "--program", "/nonexistent"},
                 "--program: cannot run /nonexistent: No such file or directory"},
      UsageError{"ProgramWithALongPath",
                 {"--observe", "1", "--program", "/nonexistent/" + std::string(100, 'd')},
                 "--program: cannot run /nonexi...ddddddd: No such file or directory"},
      UsageError{"ProgramThatIsADirectory",
                 {"--observe", "1", "--program", "/tmp"},
                 "--program /tmp is a directory, not race-demo"}};
}

INSTANTIATE_TEST_SUITE_P(Arguments, ExploreUsage, testing::ValuesIn(usageErrors()), CaseName());

// A worker file that builds, so that a run that did not refuse would write over it.
std::string workerFile() {
  std::ifstream file(RACE_SOURCE_DIR "/lessons/lock-held.cpp");
  // If the file cannot be opened, the result is an empty string, not an error; the test that
  // compares contents checks for that first.
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A folder with a worker file, w.cpp, a folder sub/, and links to w.cpp: link.cpp, symbolic,
// and hard.cpp, hard; course.txt lists one.cpp, a lesson, and list.txt links to course.txt.
class InputsFolder {
 public:
  // The files come before the links, since a hard link can be made only to a file that exists.
  // Members are initialised before this body runs, so path() can already use folder_.
  InputsFolder() {
    folder_.write("w.cpp", workerFile());
    folder_.write("course.txt", "one.cpp\n");
    folder_.write("one.cpp", "// a lesson\n");
    // Neither the worker file nor listed in course.txt: a file that exists and that --html may
    // still write over.
    folder_.write("page.html", "<!doctype html>\n");
    // The path sub/../w.cpp resolves only if sub is really there.
    mkdir(path("sub").c_str(), 0755);
    // EXPECT, not ASSERT: gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(0, symlink(path("w.cpp").c_str(), path("link.cpp").c_str()));
    // Following links in the path does not lead from hard.cpp to w.cpp, for both are equal names
    // of one file; what they share is the file's identity on its device.
    EXPECT_EQ(0, link(path("w.cpp").c_str(), path("hard.cpp").c_str()));
    EXPECT_EQ(0, symlink(path("course.txt").c_str(), path("list.txt").c_str()));
  }
  std::string const& root() const { return folder_.path(); }
  // Puts a slash in between whatever the name is, so "/w.cpp" gives a path with a double slash, as
  // one of the rows below wants.
  std::string path(std::string const& name) const { return root() + "/" + name; }
  // A missing file reads as an empty string, the same as an empty one.
  std::string read(std::string const& name) const {
    std::ifstream file(path(name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  TempFolder folder_;
};

struct OtherSpelling {
  char const* name;
  char const* path;  // in the folder, of the same file as w.cpp
};

class HtmlOverTheWorkerFile : public testing::TestWithParam<OtherSpelling> {};

TEST_P(HtmlOverTheWorkerFile, IsAUsageErrorAndLeavesTheFileAsItWas) {
  InputsFolder const folder;
  // Had the lesson not been readable, w.cpp would be empty, and the comparison at the end would
  // find two empty texts equal and prove nothing.
  ASSERT_NE("", folder.read("w.cpp"));
  ProgramRun const run =
      runExplore({"--workers", folder.path("w.cpp"), "--html", folder.path(GetParam().path)});
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded();
  // Only the beginning and the end of the message are fixed. The path between them depends on the
  // temporary folder and may be shortened to fit the line.
  EXPECT_EQ(0u, run.standardError.find("race-explore: --html ")) << run.standardError;
  EXPECT_TRUE(contains(run.standardError, " would write over the --workers file\n"))
      << run.standardError;
  EXPECT_LE(run.standardError.size(), 81u) << run.standardError;
  EXPECT_EQ("", run.standardOutput);
  // Compared inside EXPECT_TRUE so that a failure prints this sentence and not two whole source
  // files.
  EXPECT_TRUE(folder.read("w.cpp") == workerFile()) << "the worker file was written over";
}

// The first four rows reach w.cpp by the way its path is written, the last two through links on
// the disk, so comparing the paths as text would catch only the first.
INSTANTIATE_TEST_SUITE_P(Paths, HtmlOverTheWorkerFile,
                         testing::Values(OtherSpelling{"SameName", "w.cpp"},
                                         OtherSpelling{"ThroughDot", "./w.cpp"},
                                         OtherSpelling{"DoubleSlash", "/w.cpp"},
                                         OtherSpelling{"ThroughAFolderAndBack", "sub/../w.cpp"},
                                         OtherSpelling{"SymbolicLink", "link.cpp"},
                                         OtherSpelling{"HardLink", "hard.cpp"}),
                         CaseName());

struct HtmlOutput {
  char const* name;
  char const* path;       // in the folder
  char const* overwrite;  // what the refusal names; empty: no refusal
};

class HtmlOutputs : public testing::TestWithParam<HtmlOutput> {};

// With the folder as the lessons folder and w.cpp as the --workers file.
TEST_P(HtmlOutputs, AreRefusedOverEveryInputAndOnlyThere) {
  InputsFolder const folder;
  Settings settings;
  settings.workers = folder.path("w.cpp");
  std::string const output = folder.path(GetParam().path);
  // No program is run here: the answer is the refusal's text, or an empty string where the output
  // may be written.
  std::string const refusal = overwrittenInput(output, htmlInputs(settings, folder.root()));
  std::string const overwrite = GetParam().overwrite;
  if (overwrite.empty()) {
    EXPECT_EQ("", refusal);
    return;
  }
  std::string const end = " would write over " + overwrite;
  EXPECT_EQ(0u, refusal.find("--html ")) << refusal;
  // Guards the subtraction below: sizes are unsigned, so for a refusal shorter than its expected
  // end the difference would wrap round, and substr would throw instead of the test failing with
  // the text shown.
  ASSERT_GE(refusal.size(), end.size()) << refusal;
  EXPECT_EQ(end, refusal.substr(refusal.size() - end.size()));
  // The program puts "race-explore: ", 14 characters, in front of a message, and 66 + 14 = 80
  // columns.
  EXPECT_LE(refusal.size(), 66u) << refusal;
}

// one.cpp counts as an input because course.txt lists it, and list.txt because it leads to
// course.txt itself. Both refusals name the file under lessons/, not by the path given. The last
// two rows hold the other side: neither an existing file that is no input nor a name not yet in
// use may be refused.
INSTANTIATE_TEST_SUITE_P(
    Files, HtmlOutputs,
    testing::Values(HtmlOutput{"TheWorkerFileByAHardLink", "hard.cpp", "the --workers file"},
                    HtmlOutput{"ALessonByAnotherSpelling", "./one.cpp", "lessons/one.cpp"},
                    HtmlOutput{"TheCourseListThroughALink", "list.txt", "lessons/course.txt"},
                    HtmlOutput{"AnotherFile", "page.html", ""},
                    HtmlOutput{"AFileNotThereYet", "new.html", ""}),
    CaseName());

}  // namespace
