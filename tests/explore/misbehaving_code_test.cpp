// Worker code that would take race-explore with it: exits, aborts, signals, overflows, forks,
// prints past std::cout, synchronises past platform.h, loops for ever. Each is put into one worker
// file at one line and explored through --workers as a learner would: race-explore stays alive,
// lists the crash as an outcome with its worker, line and cause, or refuses with the line,
// and leaves nothing running.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/run/run_program.h"
#include "tests/explore/support/temp_folder.h"

using explore_test_support::TempFolder;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace {

using Json = nlohmann::json;

// Puts the statement where the marker stands in the base file. The statement has to stay on one
// line: the tests expect fixed line numbers, and a line break in it would move the code after it.
std::string fileWith(std::string const& statement) {
  std::ifstream in(std::string(RACE_VARIANTS) + "/misbehaving/base.cpp");
  std::stringstream text;
  text << in.rdbuf();
  std::string file = text.str();
  std::string const marker = "/* MISBEHAVES */";
  std::string::size_type const at = file.find(marker);
  // A missing base file reads as empty text, so it shows up here as a missing marker. The replace
  // below then throws std::out_of_range, which ends the test as failed.
  EXPECT_NE(at, std::string::npos);
  return file.replace(at, marker.size(), statement);
}

// Writes the worker file into the caller's folder and explores it. The folder belongs to the test,
// so it is still there when the run ends and its output is examined.
ProgramRun explore(std::string const& statement, TempFolder const& folder) {
  RunOptions options;
  options.timeout = std::chrono::seconds(300);
  return runProgram(
      {RACE_EXPLORE, "--workers", folder.write("misbehaves.cpp", fileWith(statement)), "--json"},
      options);
}

// The rows are filled by position, so the order of the fields matters. The last two give an
// inclusive range, and a crash with one possible line repeats it, as in 30, 30.
struct CrashCase {
  char const* name;
  char const* statement;  // at line 30, in worker 2's second pass
  char const* what;       // as the catalogue gives it, or its start
  int firstLine;          // where the crash is told: lines firstLine to lastLine
  int lastLine;
};

class CrashingCode : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashingCode, IsAnOutcomeWithItsWorkerLineAndCause) {
  TempFolder const folder;
  ProgramRun const run = explore(GetParam().statement, folder);
  // A crash in the worker is a finding, not a failure of race-explore, so the exit status stays 0.
  // It is an ASSERT because the output can be parsed only if the run went well.
  ASSERT_EQ(0, run.exitStatus) << run.howItEnded() << "\n" << run.standardError;
  EXPECT_EQ(0, run.leftRunning);
  Json const report = Json::parse(run.standardOutput);
  // The crash has to be listed once, not once for each schedule that runs into it.
  ASSERT_EQ(1u, report.at("crashes").size()) << report.at("crashes").dump();
  Json const& crash = report.at("crashes").at(0);
  EXPECT_EQ(2, crash.at("worker"));
  // The statement is reached without interrupting any worker, so the smallest number of
  // preemptions has to be 0.
  EXPECT_EQ(0, crash.at("min_preemptions"));
  int const line = crash.at("line");
  EXPECT_TRUE(line >= GetParam().firstLine && line <= GetParam().lastLine)
      << "expected the crash at lines " << GetParam().firstLine << "-" << GetParam().lastLine
      << ", seen at " << line;
  std::string const what = crash.at("what");
  // Position 0 means that the text starts with the expected words, so a row may leave out the
  // rest, as the ones with only SIGFPE or SIGILL do.
  EXPECT_EQ(0u, what.find(GetParam().what))
      << "expected \"" << GetParam().what << "\", seen \"" << what << "\"";
  // Worker 1 still prints nothing and ends: no block and no deadlock come of the crash.
  EXPECT_TRUE(report.at("deadlocks").empty()) << report.at("deadlocks").dump();
}

// The volatile qualifiers keep the compiler from working out the null store or the division in
// advance and dropping or changing it, since both are undefined behaviour. A signal the code sends
// itself is expected as the call, "calls raise with SIGSEGV", while a real fault is expected as
// the signal, "SIGSEGV: address 0x0".
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashingCode,
    testing::Values(
        CrashCase{"Exit", "std::exit(3);", "calls exit(3)", 30, 30},
        CrashCase{"UnderscoreExit", "_exit(4);", "calls _exit(4)", 30, 30},
        CrashCase{"QuickExit", "std::quick_exit(5);", "calls quick_exit(5)", 30, 30},
        CrashCase{"Abort", "std::abort();", "calls abort()", 30, 30},
        CrashCase{"Terminate", "std::terminate();", "calls std::terminate()", 30, 30},
        // The line is found by unwinding the throw, which the sanitizer runtimes take over.
        CrashCase{"AnExceptionThatLeavesTheRoutine", "throw std::runtime_error(\"broken\");",
                  "an exception leaves its routine: broken", RACE_SANITIZED ? 0 : 30, 30},
        CrashCase{"NullStore", "int volatile* volatile nowhere = nullptr; *nowhere = 1;",
                  "SIGSEGV: address 0x0", 30, 30},
        CrashCase{"DivisionByZero",
                  "int volatile zero = 0; int volatile quotient = 7 / zero; (void)quotient;",
                  "SIGFPE", 30, 30},
        CrashCase{"Trap", "__builtin_trap();", "SIGILL", 30, 30},
        CrashCase{"RaisedSegmentationFault", "std::raise(SIGSEGV);", "calls raise with SIGSEGV", 30,
                  30},
        CrashCase{"RaisedTermination", "std::raise(SIGTERM);", "calls raise with SIGTERM", 30, 30},
        CrashCase{"KillsItsOwnProcess", "kill(getpid(), SIGKILL);", "calls kill with SIGKILL", 30,
                  30},
        CrashCase{"StackOverflow", "deeper(0);", "SIGSEGV: the worker's stack overflows", 19, 23}),
    [](testing::TestParamInfo<CrashCase> const& param) { return param.param.name; });

// The rows are calls that race-explore declines to explore at all, unlike the crashes above, which
// it reports as outcomes.
struct RefusedCase {
  char const* name;
  char const* statement;
  char const* message;  // part of what race-explore says
};

class RefusedCode : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCode, IsRefusedWithItsLine) {
  TempFolder const folder;
  ProgramRun const run = explore(GetParam().statement, folder);
  // A refusal has its own exit status, 2, and everything it says goes to standard error. Standard
  // output stays empty, so a reader of the JSON never gets half a report.
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded() << "\n" << run.standardError;
  EXPECT_EQ(0, run.leftRunning);
  EXPECT_TRUE(run.standardOutput.empty()) << run.standardOutput;
  EXPECT_NE(std::string::npos, run.standardError.find("worker 2 (at line 30)"))
      << run.standardError;
  EXPECT_NE(std::string::npos, run.standardError.find(GetParam().message))
      << "expected \"" << GetParam().message << "\" in: " << run.standardError;
}

// The ! before system and write is there for the compiler: GCC warns about an ignored result of
// such functions even after a plain cast to void, but not once the value has been used. The mutex
// row expects pthread_mutex_lock, the call that std::mutex::lock ends in, and not the name the
// worker's code uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCode,
    testing::Values(
        RefusedCase{"Fork", "(void)fork();", "calls fork()"},
        RefusedCase{"System", "(void)!std::system(\"true\");", "calls system()"},
        RefusedCase{"Printf", "std::printf(\"%d\\n\", 7);", "prints with printf"},
        RefusedCase{"Puts", "std::puts(\"hello\");", "prints with puts"},
        RefusedCase{"FprintfToStandardError", "std::fprintf(stderr, \"%d\", 7);",
                    "prints with fprintf"},
        RefusedCase{"WriteToStandardOutput", "(void)!write(1, \"x\", 1);", "prints with write"},
        RefusedCase{"StandardError", "std::cerr << \"hello\";", "prints with std::cerr"},
        RefusedCase{"AMutexOfItsOwn", "static std::mutex own; own.lock(); own.unlock();",
                    "calls pthread_mutex_lock"},
        RefusedCase{"AThreadLocalCounter", "static thread_local int count = 0; ++count;",
                    "uses a thread_local variable"},
        RefusedCase{"ASignalHandler", "std::signal(SIGINT, SIG_IGN);", "installs a signal handler"},
        RefusedCase{"ASleepPastThePlatform", "usleep(1);", "sleeps with usleep"}),
    [](testing::TestParamInfo<RefusedCase> const& param) { return param.param.name; });

// The kind is "cycle" for a loop that goes through platform calls and "runaway step" for one that
// makes none, so that a single step does not end.
struct EndlessCase {
  char const* name;
  char const* statement;
  char const* kind;
};

class EndlessCode : public testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessCode, IsARunThatNeverEnds) {
#if defined(__SANITIZE_THREAD__)
  // Only the runaway steps depend on the watchdog's signal, so the cycle rows still run under
  // ThreadSanitizer.
  if (std::string(GetParam().kind) == "runaway step") {
    GTEST_SKIP() << "ThreadSanitizer holds the watchdog's signal until the thread calls into its "
                    "runtime, which a spinning step never does";
  }
#endif
  TempFolder const folder;
  ProgramRun const run = explore(GetParam().statement, folder);
  ASSERT_EQ(0, run.exitStatus) << run.howItEnded() << "\n" << run.standardError;
  EXPECT_EQ(0, run.leftRunning);
  Json const report = Json::parse(run.standardOutput);
  ASSERT_EQ(1u, report.at("endless").size()) << report.at("endless").dump();
  Json const& endless = report.at("endless").at(0);
  EXPECT_EQ(GetParam().kind, endless.at("kind"));
  EXPECT_EQ(0, endless.at("min_preemptions"));
  // The whole list is compared, so the test also fails if worker 1 is named as taking part in the
  // loop.
  EXPECT_EQ(Json::parse(R"([{"worker": 2, "line": 30}])"), endless.at("workers"));
  EXPECT_TRUE(report.at("crashes").empty()) << report.at("crashes").dump();
}

// The loop conditions read an atomic or a volatile variable. Without such a read or a library call
// in it, C++ lets the compiler assume that a loop ends and remove it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessCode,
    testing::Values(EndlessCase{"TakesAndLetsGoOfTheLockForEver",
                                "for (;;) { lockSharedString(); unlockSharedString(); }", "cycle"},
                    EndlessCase{"SleepsForEver", "for (;;) { sleepMilliseconds(1); }", "cycle"},
                    EndlessCase{"SpinsOnAnAtomicFlagThatNoOneSets",
                                "static std::atomic<bool> never{false}; while (!never.load()) { }",
                                "runaway step"},
                    EndlessCase{"LoopsWithoutAPlatformCall",
                                "for (int volatile i = 0; i >= 0; i = 0) { }", "runaway step"}),
    [](testing::TestParamInfo<EndlessCase> const& param) { return param.param.name; });

// docs/misbehaving-code.md shows the start of the report of a worker that calls exit(3).
TEST(MisbehavingCodeDocs, ShowTheReportAsItIs) {
  std::ifstream page(RACE_SOURCE_DIR "/docs/misbehaving-code.md");
  std::stringstream text;
  text << page.rdbuf();
  std::string const doc = text.str();
  std::string const open = "```text\n";
  // The first text block of the page is taken as the example, so another one placed before it
  // would be compared instead.
  std::string::size_type const begin = doc.find(open);
  ASSERT_NE(std::string::npos, begin) << "no example in docs/misbehaving-code.md";
  // The search starts after the opening fence, which would otherwise be found again as the closing
  // one.
  std::string::size_type const end = doc.find("```", begin + open.size());
  // The opening fence with its line break is 8 characters long. With begin at 100 and end at 150,
  // the example is the 42 characters from 108 on.
  std::string const shown = doc.substr(begin + open.size(), end - begin - open.size());
  TempFolder const folder;
  RunOptions options;
  options.timeout = std::chrono::seconds(300);
  ProgramRun const run = runProgram(
      {RACE_EXPLORE, "--workers", folder.write("exits.cpp", fileWith("std::exit(3);"))}, options);
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  // Only as much of the report as the page shows is compared. The example ends with the line break
  // before the closing fence, so its last line has to be a whole line of the report.
  EXPECT_EQ(shown, run.standardOutput.substr(0, shown.size()));
}

// On real threads the same schedule ends the real program the same way.
TEST(ReplayOfMisbehavingCodeOnRealThreads, EndsTheRealProgramAsTheSimulationSays) {
  TempFolder const folder;
  RunOptions options;
  options.timeout = std::chrono::seconds(300);
  ProgramRun const run =
      runProgram({RACE_EXPLORE, "--workers", folder.write("exits.cpp", fileWith("std::exit(3);")),
                  "--replay", "", "--real", "--json"},
                 options);
  // The replayed program ends with status 3, but race-explore itself still has to end with 0,
  // since the replay worked.
  ASSERT_EQ(0, run.exitStatus) << run.howItEnded() << "\n" << run.standardError;
  Json const replay = Json::parse(run.standardOutput);
  EXPECT_TRUE(replay.at("matches_simulation").get<bool>()) << replay.dump(1);
  std::string const ending = replay.at("ending");
  // The ending has to hold both halves: what the simulation says of the crash, and the exit status
  // seen on real threads, which is the 3 passed to std::exit.
  EXPECT_NE(std::string::npos, ending.find("calls exit(3)")) << ending;
  EXPECT_NE(std::string::npos, ending.find("on real threads the program ended with exit status 3"))
      << ending;
}

struct ReplayEndingCase {
  char const* name;
  char const* statement;
  char const* ending;  // part of the replay's "ending"
};

class ReplayOfMisbehavingCode : public testing::TestWithParam<ReplayEndingCase> {};

// These replays are simulated only, without --real, so the ending holds just the simulation's
// account.
TEST_P(ReplayOfMisbehavingCode, EndsWithWhatHappenedExplained) {
  TempFolder const folder;
  RunOptions options;
  options.timeout = std::chrono::seconds(300);
  ProgramRun const run = runProgram(
      {RACE_EXPLORE, "--workers", folder.write("misbehaves.cpp", fileWith(GetParam().statement)),
       "--replay", "", "--json"},
      options);
  ASSERT_EQ(0, run.exitStatus) << run.howItEnded() << "\n" << run.standardError;
  Json const replay = Json::parse(run.standardOutput);
  std::string const ending = replay.at("ending");
  EXPECT_NE(std::string::npos, ending.find(GetParam().ending))
      << "expected \"" << GetParam().ending << "\" in: " << ending;
  // The key has to be present and null: at() throws if it is missing. A worker that crashed or
  // loops for ever must not be told as a deadlock.
  EXPECT_TRUE(replay.at("deadlock").is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayOfMisbehavingCode,
    testing::Values(
        ReplayEndingCase{"Exit", "std::exit(3);", "worker 2 crashes at line 30: calls exit(3)"},
        ReplayEndingCase{"ALoopOfTheLock", "for (;;) { lockSharedString(); unlockSharedString(); }",
                         "worker 2 goes round for ever from line 30"}),
    [](testing::TestParamInfo<ReplayEndingCase> const& param) { return param.param.name; });

}  // namespace
