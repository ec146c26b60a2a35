// race-explore as a user and a script run it: its JSON, its errors and exit statuses, text that
// fits a terminal, output that cannot be written, and --observe against the real race-demo
// and against programs that print what cannot be, fail or hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "explore/cli/html_output.h"
#include "tests/explore/support/temp_folder.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using explore_test_support::TempFolder;
using race_explore::htmlInputs;
using race_explore::overwrittenInput;
using race_explore::Settings;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using run_program::StandardOutput;
using test_support::block;
using test_support::CaseName;
using test_support::usualOrderOutput;

namespace {

using Json = nlohmann::json;

ProgramRun explore(std::vector<std::string> arguments, RunOptions const& options = {}) {
  arguments.insert(arguments.begin(), RACE_EXPLORE);
  return runProgram(arguments, options);
}

bool contains(std::string const& text, std::string const& part) {
  return text.find(part) != std::string::npos;
}

TEST(ExploreJson, ReportsStatesLengthsAndBlocks) {
  ProgramRun const run = explore({"--max-preemptions", "1", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  Json const report = Json::parse(run.standardOutput);
  EXPECT_GT(report.at("states").get<int>(), 0);
  EXPECT_EQ(1, report.at("max_preemptions").get<int>());
  EXPECT_EQ((std::vector<int>{0, 26, 44, 62, 80, 98}),
            report.at("lengths").get<std::vector<int>>());
  ASSERT_FALSE(report.at("blocks").empty());
  for (Json const& block : report.at("blocks")) {
    EXPECT_TRUE(demo_output::parseBlocks(block.at("text").get<std::string>()).valid);
    EXPECT_LE(block.at("min_preemptions").get<int>(), 1);
    EXPECT_TRUE(block.at("schedule").is_string());
  }
}

TEST(ExploreJson, ReplayGivesTheOutputAndEveryStep) {
  ProgramRun const run = explore({"--replay", "1*8 2*5 1", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  Json const report = Json::parse(run.standardOutput);
  std::string const output = report.at("output").get<std::string>();
  EXPECT_EQ(0u, output.find(block(1, "112") + block(1, "1121"))) << output;
  EXPECT_EQ("1*8 2*5 1", report.at("schedule"));
  Json const& trace = report.at("trace");
  ASSERT_TRUE(trace.is_array());
  int prints = 0;
  for (Json const& step : trace) {
    prints += step.at("action") == "print" ? 1 : 0;
    EXPECT_TRUE(step.at("worker") == 1 || step.at("worker") == 2);
  }
  EXPECT_EQ(static_cast<int>(demo_output::parseBlocks(output).blocks.size()), prints);
}

TEST(ExplorePlain, ListsTheCatalogueAndItsSummary) {
  ProgramRun const full = explore({"--json"});
  ASSERT_EQ(0, full.exitStatus) << full.standardError;
  std::size_t const blocks = Json::parse(full.standardOutput).at("blocks").size();
  ProgramRun const plain = explore({});
  ASSERT_EQ(0, plain.exitStatus) << plain.standardError;
  EXPECT_TRUE(contains(plain.standardOutput, std::to_string(blocks) + " distinct blocks"));
  EXPECT_TRUE(contains(plain.standardOutput, "C1 a1 a1 a2 a1"));
  EXPECT_TRUE(contains(plain.standardOutput, "states per second"));
  // The usual order's blocks need no preemption.
  EXPECT_TRUE(contains(plain.standardOutput, "    80            0  C2 a2 a2 a2  "))
      << plain.standardOutput;
}

struct ScheduleEcho {
  char const* name;
  char const* schedule;
  char const* firstLine;
};

class ReplayHeader : public testing::TestWithParam<ScheduleEcho> {};

TEST_P(ReplayHeader, EchoesTheScheduleAndCountsItsPreemptions) {
  ProgramRun const run = explore({"--replay", GetParam().schedule});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  EXPECT_EQ(GetParam().firstLine, run.standardOutput.substr(0, run.standardOutput.find('\n')));
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ReplayHeader,
    testing::Values(ScheduleEcho{"Empty", "", "Schedule \"\": 0 preemptions"},
                    ScheduleEcho{"AllDefaults", "1 2 2",
                                 "Schedule \"1 2 2\", normalised \"1 2*2\": 0 preemptions"},
                    ScheduleEcho{"OnePreemption", "2 1",
                                 "Schedule \"2 1\": 1 preemption, marked *"},
                    ScheduleEcho{"TwoPreemptions", "1*8 2*5 1",
                                 "Schedule \"1*8 2*5 1\": 2 preemptions, marked *"},
                    ScheduleEcho{"Commas", "1,1,1,2",
                                 "Schedule \"1,1,1,2\", normalised \"1*3 2\": 1 preemption, "
                                 "marked *"}),
    CaseName());

struct CommandLine {
  char const* name;
  std::vector<std::string> arguments;
};

class TerminalWidth : public testing::TestWithParam<CommandLine> {};

TEST_P(TerminalWidth, EveryLineFitsIn80Columns) {
  ProgramRun const run = explore(GetParam().arguments);
  ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.howItEnded();
  ASSERT_FALSE(run.standardOutput.empty());
  std::istringstream lines(run.standardOutput);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    EXPECT_LE(line.size(), 80u) << "line " << number << ": " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TerminalWidth,
    testing::Values(CommandLine{"Help", {"--help"}}, CommandLine{"Catalogue", {}},
                    CommandLine{"CatalogueUpToTwoPreemptions", {"--max-preemptions", "2"}},
                    CommandLine{"ReplayWithStaleReadingsAndLostWork", {"--replay", "1*8 2*5 1"}},
                    CommandLine{"ReplayWithADuplicate", {"--replay", "1*10 2*3 1"}},
                    CommandLine{"ReplayOfTheLongestSchedule", {"--replay", "1*54 2*49 1*2 2*3 1"}},
                    CommandLine{"Observation", {"--observe", "2", "--program", RACE_DEMO}}),
    CaseName());

TEST(ExploreHelp, GivesTheScheduleNotationTheStatusesAndExamples) {
  ProgramRun const run = explore({"--help"});
  EXPECT_EQ(0, run.exitStatus);
  for (char const* part :
       {"\"2*30\"", "stands for thirty 2s", "1 to 4", "commas", "The empty schedule \"\"",
        "Exit status:", "2  a usage error", "race-explore --replay \""}) {
    EXPECT_TRUE(contains(run.standardOutput, part)) << "--help does not say: " << part;
  }
}

TEST(ExploreVersion, IsTheProjectsVersion) {
  ProgramRun const run = explore({"--version"});
  EXPECT_EQ(0, run.exitStatus);
  EXPECT_EQ("race-explore " RACE_PROJECT_VERSION "\n", run.standardOutput);
}

struct UsageError {
  char const* name;
  std::vector<std::string> arguments;
  std::string message;  // all of standard error but "race-explore: " and the line break
};

class ExploreUsage : public testing::TestWithParam<UsageError> {};

TEST_P(ExploreUsage, FailsWithStatus2AndAOneLineReasonWithin80Columns) {
  ProgramRun const run = explore(GetParam().arguments);
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded();
  EXPECT_EQ(std::string("race-explore: ") + GetParam().message + "\n", run.standardError);
  EXPECT_LE(run.standardError.size(), 81u) << run.standardError;
  EXPECT_EQ("", run.standardOutput);
}

std::string const boundRange = "--max-preemptions must be a whole number from 0 to 1000";
std::string const observeRange = "--observe must be a whole number from 1 to 100000";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ExploreUsage,
    testing::Values(
        UsageError{
            "UnknownOption", {"--bogus"}, "unknown option --bogus (see race-explore --help)"},
        UsageError{"MistypedOption",
                   {"--replya", "1"},
                   "unknown option --replya (did you mean --replay?)"},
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
        UsageError{
            "MissingValue", {"--observe"}, "--observe needs a whole number from 1 to 100000"},
        UsageError{"OptionInPlaceOfAValue", {"--replay", "--json"}, "--replay needs a schedule"},
        UsageError{"GivenTwice", {"--replay", "1", "--replay", "2"}, "--replay was given twice"},
        UsageError{"FlagWithAValue", {"--json=yes"}, "--json takes no value"},
        UsageError{"EmptyPort",
                   {"--serve", "--port", ""},
                   "--port must be a whole number from 0 to 65535"},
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
        UsageError{
            "SeedWithoutNoise", {"--observe", "1", "--seed", "3"}, "--seed requires --noise"},
        UsageError{"SeedNotANumber",
                   {"--observe", "1", "--noise", "--seed", "x"},
                   "--seed must be a whole number from 0 to 999999999999999999"},
        UsageError{"PortWithoutServe", {"--port", "80"}, "--port requires --serve"},
        UsageError{"ServeWithReplay",
                   {"--serve", "--replay", "1"},
                   "--serve cannot be used with --replay"},
        UsageError{"JsonWithServe", {"--serve", "--json"}, "--json cannot be used with --serve"},
        UsageError{"ProgramThatCannotRun",
                   {"--observe", "1", "--program", "/nonexistent"},
                   "--program: cannot run /nonexistent: No such file or directory"},
        UsageError{"ProgramWithALongPath",
                   {"--observe", "1", "--program", "/nonexistent/" + std::string(100, 'd')},
                   "--program: cannot run /nonexi...ddddddd: No such file or directory"},
        UsageError{"ProgramThatIsADirectory",
                   {"--observe", "1", "--program", "/tmp"},
                   "--program /tmp is a directory, not race-demo"}),
    CaseName());

// A worker file that builds, so that a run that did not refuse would write over it.
std::string workerFile() {
  std::ifstream file(RACE_SOURCE_DIR "/lessons/lock-held.cpp");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A folder with a worker file, w.cpp, a folder sub/, and links to w.cpp: link.cpp, symbolic,
// and hard.cpp, hard; course.txt lists one.cpp, a lesson, and list.txt links to course.txt.
class InputsFolder {
 public:
  InputsFolder() {
    folder_.write("w.cpp", workerFile());
    folder_.write("course.txt", "one.cpp\n");
    folder_.write("one.cpp", "// a lesson\n");
    folder_.write("page.html", "<!doctype html>\n");
    mkdir(path("sub").c_str(), 0755);
    EXPECT_EQ(0, symlink(path("w.cpp").c_str(), path("link.cpp").c_str()));
    EXPECT_EQ(0, link(path("w.cpp").c_str(), path("hard.cpp").c_str()));
    EXPECT_EQ(0, symlink(path("course.txt").c_str(), path("list.txt").c_str()));
  }
  std::string const& root() const { return folder_.path(); }
  std::string path(std::string const& name) const { return root() + "/" + name; }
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
  ASSERT_NE("", folder.read("w.cpp"));
  ProgramRun const run =
      explore({"--workers", folder.path("w.cpp"), "--html", folder.path(GetParam().path)});
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded();
  EXPECT_EQ(0u, run.standardError.find("race-explore: --html ")) << run.standardError;
  EXPECT_TRUE(contains(run.standardError, " would write over the --workers file\n"))
      << run.standardError;
  EXPECT_LE(run.standardError.size(), 81u) << run.standardError;
  EXPECT_EQ("", run.standardOutput);
  EXPECT_TRUE(folder.read("w.cpp") == workerFile()) << "the worker file was written over";
}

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
  std::string const refusal = overwrittenInput(output, htmlInputs(settings, folder.root()));
  std::string const overwrite = GetParam().overwrite;
  if (overwrite.empty()) {
    EXPECT_EQ("", refusal);
    return;
  }
  std::string const end = " would write over " + overwrite;
  EXPECT_EQ(0u, refusal.find("--html ")) << refusal;
  ASSERT_GE(refusal.size(), end.size()) << refusal;
  EXPECT_EQ(end, refusal.substr(refusal.size() - end.size()));
  EXPECT_LE(refusal.size(), 66u) << refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HtmlOutputs,
    testing::Values(HtmlOutput{"TheWorkerFileByAHardLink", "hard.cpp", "the --workers file"},
                    HtmlOutput{"ALessonByAnotherSpelling", "./one.cpp", "lessons/one.cpp"},
                    HtmlOutput{"TheCourseListThroughALink", "list.txt", "lessons/course.txt"},
                    HtmlOutput{"AnotherFile", "page.html", ""},
                    HtmlOutput{"AFileNotThereYet", "new.html", ""}),
    CaseName());

class ExploreAccepts : public testing::TestWithParam<CommandLine> {};

TEST_P(ExploreAccepts, ACommandLineAsAPersonMayWriteIt) {
  ProgramRun const run = explore(GetParam().arguments);
  EXPECT_EQ(0, run.exitStatus) << run.howItEnded() << ": " << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ExploreAccepts,
    testing::Values(CommandLine{"LeadingZeros", {"--max-preemptions", "0001", "--json"}},
                    CommandLine{"LeadingZerosBeyondTwentyDigits",
                                {"--max-preemptions", "000000000000000000000001", "--json"}},
                    CommandLine{"ValueAfterAnEqualsSign", {"--replay=1*8 2*5 1"}},
                    CommandLine{"EmptySchedule", {"--replay", ""}},
                    CommandLine{"HelpAmongOtherOptions", {"--replay", "1", "--help"}}),
    CaseName());

// The programs beside race-explore name themselves in what the driver they share reports.
struct OwnMessage {
  char const* name;
  std::vector<std::string> arguments;
  char const* message;
};

class RealProgramMessages : public testing::TestWithParam<OwnMessage> {};

TEST_P(RealProgramMessages, NameTheProgramThatWroteThem) {
  RunOptions options;
  options.standardOutput = StandardOutput::deviceFull;
  ProgramRun const run = runProgram(GetParam().arguments, options);
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  std::string const& error = run.standardError;  // race-demo-gated's account of its steps first
  std::string const last = error.substr(error.rfind('\n', error.size() - 2) + 1);
  EXPECT_EQ(GetParam().message, error.find('\n') + 1 == error.size() ? error : last);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RealProgramMessages,
    testing::Values(OwnMessage{"Noisy",
                               {RACE_DEMO_NOISY, "--seed", "1"},
                               "race-demo-noisy: cannot write to standard output\n"},
                    OwnMessage{"Gated",
                               {RACE_DEMO_GATED, "--schedule", ""},
                               "race-demo-gated: cannot write to standard output\n"}),
    CaseName());

// Two thousand counts of 999999 would take 2 GB expanded; refused, they take next to nothing.
TEST(ExploreUsageLimits, AVeryLongScheduleIsRefusedInLittleMemory) {
  std::string schedule;
  for (int i = 0; i < 2000; ++i) {
    schedule += "1*999999 ";
  }
  RunOptions options;
  if (!RACE_SANITIZED) {  // a sanitizer's runtime alone reserves more address space
    options.addressSpaceLimitBytes = 256L << 20;
  }
  ProgramRun const run = explore({"--replay", schedule}, options);
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded() << ": " << run.standardError;
  EXPECT_EQ(0u, run.standardError.find("race-explore: the schedule has 1999998000 choices, but "
                                       "the run offers only "))
      << run.standardError;
}

// Under any limit on its memory, race-explore ends with a message, never with a signal; below
// some limit the program, or the worker library, cannot even be loaded, which the loader
// reports.
TEST(ExploreUsageLimits, RunningOutOfMemoryEndsWithAMessage) {
  if (RACE_SANITIZED) {
    GTEST_SKIP() << "sanitizer runtimes reserve more address space than any limit here allows";
  }
  ASSERT_EQ(0, explore({"--max-preemptions", "0"}).exitStatus);  // the workers built, unlimited
  bool ranOut = false;
  bool finished = false;
  // On one thread, whose memory grows step by step with the search.
  for (long megabytes = 8; megabytes <= 192; megabytes += 8) {
    RunOptions options;
    options.addressSpaceLimitBytes = megabytes << 20;
    ProgramRun const run = explore({"--json", "--threads", "1"}, options);
    std::string const context =
        std::to_string(megabytes) + " MiB: " + run.howItEnded() + ", stderr: " + run.standardError;
    ASSERT_EQ(0, run.signal) << context;
    if ((run.exitStatus == 127 && contains(run.standardError, "error while loading shared")) ||
        (run.exitStatus == 1 && contains(run.standardError, "failed to map segment"))) {
      continue;  // race-explore, or the worker library, could not be loaded at all
    }
    if (run.exitStatus == 1) {
      EXPECT_EQ("race-explore: out of memory\n", run.standardError) << context;
      ranOut = true;
    } else {
      ASSERT_EQ(0, run.exitStatus) << context;
      finished = true;
    }
  }
  EXPECT_TRUE(ranOut) << "no limit in the range was too small for the exploration";
  EXPECT_TRUE(finished) << "no limit in the range was large enough for the exploration";
}

struct LostOutput {
  std::string name;
  std::vector<std::string> arguments;
  StandardOutput standardOutput;
};

class ExploreLostOutput : public testing::TestWithParam<LostOutput> {};

TEST_P(ExploreLostOutput, EndsWithAMessageAndStatus1) {
  RunOptions options;
  options.standardOutput = GetParam().standardOutput;
  ProgramRun const run = explore(GetParam().arguments, options);
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  EXPECT_EQ("race-explore: cannot write to standard output\n", run.standardError);
}

// Every mode, with standard output on a full device and closed.
std::vector<LostOutput> lostOutputCases() {
  std::vector<std::pair<std::string, std::vector<std::string>>> const modes = {
      {"Catalogue", {"--max-preemptions", "1"}},
      {"Json", {"--max-preemptions", "1", "--json"}},
      {"Replay", {"--replay", "1*8 2*5 1"}},
      {"ReplayJson", {"--replay", "1*8 2*5 1", "--json"}},
      {"Observe", {"--observe", "1", "--program", RACE_DEMO}},
      {"Version", {"--version"}}};
  std::vector<LostOutput> cases;
  for (auto const& mode : modes) {
    cases.push_back(LostOutput{mode.first + "DeviceFull", mode.second, StandardOutput::deviceFull});
    cases.push_back(LostOutput{mode.first + "Closed", mode.second, StandardOutput::closed});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, ExploreLostOutput, testing::ValuesIn(lostOutputCases()),
                         CaseName());

TEST(ExploreObserve, RealRunsPrintOnlyCataloguedBlocks) {
  ProgramRun const run = explore({"--observe", "20", "--program", RACE_DEMO});
  EXPECT_EQ(0, run.exitStatus) << run.standardOutput << run.standardError;
  EXPECT_EQ("", run.standardError);
  EXPECT_TRUE(contains(run.standardOutput, "race-demo ran 20 times and printed "))
      << run.standardOutput;
  EXPECT_TRUE(contains(run.standardOutput, "Every block seen is in the catalogue of 38 blocks."))
      << run.standardOutput;
}

TEST(ExploreObserve, FindsRaceDemoBesideItself) {
  ProgramRun const run = explore({"--observe", "2", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  EXPECT_EQ(2, Json::parse(run.standardOutput).at("runs").get<int>());
}

// A stand-in for race-demo: a shell script.
class FakeProgram {
 public:
  explicit FakeProgram(std::string const& script) {
    char directory[] = "/tmp/race-explore-test-XXXXXX";
    directory_ = mkdtemp(directory);
    std::ofstream(path()) << "#!/bin/sh\n" << script << "\n";
    chmod(path().c_str(), 0755);
  }
  ~FakeProgram() {
    for (char const* file : {"/race-demo", "/pids", "/count"}) {
      std::remove((directory_ + file).c_str());
    }
    rmdir(directory_.c_str());
  }
  std::string path() const { return directory_ + "/race-demo"; }
  // The pids the script wrote to "$d/pids", one a line, where d=$(dirname "$0").
  std::vector<int> pidsWritten() const {
    std::ifstream file(directory_ + "/pids");
    std::vector<int> pids;
    for (int pid; file >> pid;) {
      pids.push_back(pid);
    }
    return pids;
  }

 private:
  std::string directory_;
};

std::string printing(std::string const& output) {
  std::string escaped;
  for (char c : output) {
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return "printf '%b' '" + escaped + "'";
}

struct FailingProgram {
  char const* name;
  std::string script;
  char const* standardOutputSays;
  char const* standardErrorSays;  // empty: nothing
  bool startsAProcess = false;    // and writes its pid to "$d/pids"
};

class ExploreObserveFailure : public testing::TestWithParam<FailingProgram> {};

TEST_P(ExploreObserveFailure, EndsWithStatus1AndSaysWhy) {
  FakeProgram const fake(GetParam().script);
  ProgramRun const run = explore({"--observe", "1", "--timeout", "1", "--program", fake.path()});
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded() << "\n" << run.standardOutput;
  EXPECT_TRUE(contains(run.standardOutput, GetParam().standardOutputSays)) << run.standardOutput;
  if (*GetParam().standardErrorSays == '\0') {
    EXPECT_EQ("", run.standardError);
  } else {
    EXPECT_TRUE(contains(run.standardError, GetParam().standardErrorSays)) << run.standardError;
  }
  EXPECT_FALSE(contains(run.standardOutput, "Every block seen is in the catalogue"));
  std::vector<int> const pids = fake.pidsWritten();
  EXPECT_EQ(GetParam().startsAProcess, !pids.empty())
      << "the processes it started: " << pids.size();
  for (int pid : pids) {
    errno = 0;
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " was left running";
  }
}

// Starts `command` in the background, as a process that first writes its pid to "$d/pids",
// and goes on once it has.
std::string started(std::string const& command) {
  return "sh -c 'echo $$ >>\"$d/pids\"; exec " + command +
         "' &\nuntil [ -s \"$d/pids\" ]; do sleep 0.01; done\n";
}
std::string const inItsDirectory = "d=$(dirname \"$0\"); export d; ";

INSTANTIATE_TEST_SUITE_P(
    Programs, ExploreObserveFailure,
    testing::Values(
        FailingProgram{"UncataloguedBlock",
                       printing(demo_output::banner + block(1, "2") + demo_output::trailer),
                       "1 block seen is not in the catalogue of 38 blocks.", ""},
        FailingProgram{"NoTrailer", printing(demo_output::banner + block(1, "1")),
                       "1 of 1 run failed", "race-explore: run 1: "},
        FailingProgram{"ExitsWith3", printing(usualOrderOutput()) + "; exit 3", "1 of 1 run failed",
                       "race-explore: run 1: exit status 3"},
        FailingProgram{"Hangs", "sleep 30", "1 of 1 run failed",
                       "race-explore: run 1: timed out after 1 s"},
        FailingProgram{"WaitsForInput", "read line; " + printing(usualOrderOutput()) + "; exit 3",
                       "1 of 1 run failed", "race-explore: run 1: exit status 3"},
        FailingProgram{"LeavesAProcessBehind",
                       inItsDirectory + printing(usualOrderOutput()) + "\n" + started("sleep 300"),
                       "1 of 1 run failed", "race-explore: run 1: left 1 process running", true},
        FailingProgram{"HangsWithAProcessInASessionOfItsOwn",
                       inItsDirectory + started("setsid sleep 300") + "sleep 30",
                       "1 of 1 run failed", "race-explore: run 1: timed out after 1 s", true},
        FailingProgram{"PrintsWithoutEnd", "yes", "1 of 1 run failed",
                       "race-explore: run 1: printed more than race-demo can (over 1048576 bytes)"},
        FailingProgram{"WritesControlBytesAndInvalidUtf8",
                       "printf 'bad \\377\\033[2J\\r' >&2; exit 3", "1 of 1 run failed",
                       "race-explore: run 1: exit status 3: bad \\xff\\x1b[2J\\r (bytes outside "
                       "printable ASCII shown as escapes)"}),
    CaseName());

// 100 MB on standard error with no line break: its problem is one short line.
TEST(ExploreObserveLimits, AHugeStandardErrorIsShownAsAShortExcerpt) {
  FakeProgram const fake("head -c 100000000 /dev/zero | tr '\\0' e >&2; exit 3");
  ProgramRun const run = explore({"--observe", "1", "--program", fake.path()});
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  EXPECT_EQ("race-explore: run 1: exit status 3: " + std::string(120, 'e') + "...\n",
            run.standardError);
}

// Whatever bytes a run printed, the reports are whole, JSON valid, and neither holds a raw
// byte outside printable ASCII: the bytes that are not UTF-8 are shown as U+FFFD in JSON, and
// as escapes in text.
TEST(ExploreObserveLimits, InvalidUtf8InARunsOutputLeavesTheReportsWhole) {
  FakeProgram const fake(printing(demo_output::banner) + "; printf '\\377\\001'; " +
                         printing(demo_output::trailer));
  ProgramRun const json = explore({"--observe", "1", "--json", "--program", fake.path()});
  EXPECT_EQ(1, json.exitStatus) << json.howItEnded() << ": " << json.standardError;
  Json const report = Json::parse(json.standardOutput);
  ASSERT_EQ(1u, report.at("blocks").size()) << report.dump();
  EXPECT_EQ("\xef\xbf\xbd\x01", report.at("blocks").at(0).at("text").get<std::string>());
  ProgramRun const text = explore({"--observe", "1", "--program", fake.path()});
  EXPECT_EQ(1, text.exitStatus) << text.howItEnded() << ": " << text.standardError;
  EXPECT_TRUE(contains(text.standardOutput, "\\xff\\x01")) << text.standardOutput;
  for (char c :
       json.standardOutput + json.standardError + text.standardOutput + text.standardError) {
    EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~'))
        << "a raw byte " << int(c) << " reached the output";
  }
}

// The third run sends race-explore the signal itself, and then hangs with a child: the
// signal comes in the middle of a run, by the stand-in's doing, not by a sleep's.
struct InterruptCase {
  char const* name;
  char const* signal;
  int status;
};

class ExploreObserveInterrupted : public testing::TestWithParam<InterruptCase> {};

TEST_P(ExploreObserveInterrupted, EndsTheRunAndReportsWhatWasSeen) {
  FakeProgram const fake(
      inItsDirectory +
      "n=$(cat \"$d/count\" 2>/dev/null || echo 0); echo $((n + 1)) >\"$d/count\"\n" +
      "if [ \"$n\" -ge 2 ]; then\n" + started("sleep 300") + "kill -" + GetParam().signal +
      " $(ps -o ppid= -p $PPID)\n  wait\nfi\n" + printing(usualOrderOutput()));
  ProgramRun const run = explore({"--observe", "5", "--program", fake.path()});
  EXPECT_EQ(GetParam().status, run.exitStatus) << run.howItEnded() << ": " << run.standardError;
  EXPECT_EQ("race-explore: interrupted after 2 of 5 runs\n", run.standardError);
  EXPECT_TRUE(contains(run.standardOutput, "race-demo ran 2 times")) << run.standardOutput;
  std::vector<int> const pids = fake.pidsWritten();
  ASSERT_EQ(1u, pids.size());
  errno = 0;
  EXPECT_TRUE(kill(pids[0], 0) != 0 && errno == ESRCH) << "the interrupted run's child runs on";
}

INSTANTIATE_TEST_SUITE_P(Signals, ExploreObserveInterrupted,
                         testing::Values(InterruptCase{"Interrupt", "INT", 130},
                                         InterruptCase{"Terminate", "TERM", 143}),
                         CaseName());

}  // namespace
