// race-explore --observe against the real race-demo, and against stand-ins that print what
// cannot be, fail, hang or are interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "tests/explore/support/run_explore.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using explore_test_support::contains;
using explore_test_support::runExplore;
using run_program::ProgramRun;
using test_support::block;
using test_support::CaseName;
using test_support::usualOrderOutput;

namespace {

using Json = nlohmann::json;

// Which blocks 20 real runs print can differ each time, so only the fixed parts of the report are
// compared. The catalogue's size, 38, is also expected by the UncataloguedBlock case below, so
// both change together.
TEST(ExploreObserve, RealRunsPrintOnlyCataloguedBlocks) {
  ProgramRun const run = runExplore({"--observe", "20", "--program", RACE_DEMO});
  EXPECT_EQ(0, run.exitStatus) << run.standardOutput << run.standardError;
  EXPECT_EQ("", run.standardError);
  EXPECT_TRUE(contains(run.standardOutput, "race-demo ran 20 times and printed "))
      << run.standardOutput;
  EXPECT_TRUE(contains(run.standardOutput, "Every block seen is in the catalogue of 38 blocks."))
      << run.standardOutput;
}

// With no --program given, race-explore has to find race-demo by itself. The count of runs in the
// JSON shows that both runs took place.
TEST(ExploreObserve, FindsRaceDemoBesideItself) {
  ProgramRun const run = runExplore({"--observe", "2", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  EXPECT_EQ(2, Json::parse(run.standardOutput).at("runs").get<int>());
}

// A stand-in for race-demo: a shell script.
class FakeProgram {
 public:
  explicit FakeProgram(std::string const& script) {
    // mkdtemp overwrites the six X's in place, so the template must be a writable array and not a
    // string literal.
    char directory[] = "/tmp/race-explore-test-XXXXXX";
    directory_ = mkdtemp(directory);
    // The temporary stream closes at the end of this statement, so the script is complete, and no
    // longer open for writing, before anything executes it.
    std::ofstream(path()) << "#!/bin/sh\n" << script << "\n";
    chmod(path().c_str(), 0755);
  }
  // rmdir removes only an empty directory, so a new file that a script writes to "$d" must be
  // added to this list. Removing a file that a script never made fails harmlessly.
  ~FakeProgram() {
    for (char const* file : {"/race-demo", "/pids", "/count"}) {
      std::remove((directory_ + file).c_str());
    }
    rmdir(directory_.c_str());
  }
  std::string path() const { return directory_ + "/race-demo"; }
  // The pids the script wrote to "$d/pids", one a line, where d=$(dirname "$0").
  std::vector<int> pidsWritten() const {
    // When the script wrote no pids, the file does not open, the loop ends at once and the result
    // is empty.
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

// A shell command that prints `output`. A newline becomes the two characters \n, which %b turns
// back, so "a" and "b" on two lines give printf '%b' 'a\nb'. Nothing else is escaped: `output`
// must hold no single quote, which would end the shell's quoting, and no backslash, which %b would
// interpret.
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
  ProgramRun const run = runExplore({"--observe", "1", "--timeout", "1", "--program", fake.path()});
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded() << "\n" << run.standardOutput;
  EXPECT_TRUE(contains(run.standardOutput, GetParam().standardOutputSays)) << run.standardOutput;
  // The empty text occurs in every string, so a search for it would prove nothing: here standard
  // error has to be exactly empty.
  if (*GetParam().standardErrorSays == '\0') {
    EXPECT_EQ("", run.standardError);
  } else {
    EXPECT_TRUE(contains(run.standardError, GetParam().standardErrorSays)) << run.standardError;
  }
  EXPECT_FALSE(contains(run.standardOutput, "Every block seen is in the catalogue"));
  std::vector<int> const pids = fake.pidsWritten();
  // Compared both ways: a case that should start a process but recorded no pid fails here, rather
  // than passing the loop below without a single check.
  EXPECT_EQ(GetParam().startsAProcess, !pids.empty())
      << "the processes it started: " << pids.size();
  for (int pid : pids) {
    errno = 0;
    // Signal 0 only asks whether the process exists. ESRCH alone means that it is gone; another
    // error, such as EPERM, would mean that it still runs.
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "process " << pid << " was left running";
  }
}

// Starts `command` in the background, as a process that first writes its pid to "$d/pids",
// and goes on once it has.
std::string started(std::string const& command) {
  // The single quotes leave $$ and $d to the inner shell, and exec keeps its pid, so the pid
  // written is that of `command` itself. `command` must therefore hold no single quote. The until
  // loop keeps the script from ending, or hanging, before the pid is on file.
  return "sh -c 'echo $$ >>\"$d/pids\"; exec " + command +
         "' &\nuntil [ -s \"$d/pids\" ]; do sleep 0.01; done\n";
}
// Has to come before started(), whose inner shell sees d only because it is exported.
std::string const inItsDirectory = "d=$(dirname \"$0\"); export d; ";

// UncataloguedBlock is a run that succeeds, so standard error stays empty and the block alone
// causes status 1. WaitsForInput expects status 3 and not a timeout, so its read must return
// without input. The process started through setsid leaves the script's session and process group,
// so ending that group alone would miss it.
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
  ProgramRun const run = runExplore({"--observe", "1", "--program", fake.path()});
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  // Compared whole: 120 characters, the dots and one newline are all that may remain of the
  // 100,000,000 bytes.
  EXPECT_EQ("race-explore: run 1: exit status 3: " + std::string(120, 'e') + "...\n",
            run.standardError);
}

// Whatever bytes a run printed, the reports are whole, JSON valid, and neither holds a raw
// byte outside printable ASCII: the bytes that are not UTF-8 are shown as U+FFFD in JSON, and
// as escapes in text.
TEST(ExploreObserveLimits, InvalidUtf8InARunsOutputLeavesTheReportsWhole) {
  FakeProgram const fake(printing(demo_output::banner) + "; printf '\\377\\001'; " +
                         printing(demo_output::trailer));
  ProgramRun const json = runExplore({"--observe", "1", "--json", "--program", fake.path()});
  EXPECT_EQ(1, json.exitStatus) << json.howItEnded() << ": " << json.standardError;
  Json const report = Json::parse(json.standardOutput);
  ASSERT_EQ(1u, report.at("blocks").size()) << report.dump();
  // The byte 0xff is never valid in UTF-8 and becomes U+FFFD, the bytes ef bf bd. The byte 0x01 is
  // valid, so it comes back unchanged once the JSON is parsed.
  EXPECT_EQ("\xef\xbf\xbd\x01", report.at("blocks").at(0).at("text").get<std::string>());
  ProgramRun const text = runExplore({"--observe", "1", "--program", fake.path()});
  EXPECT_EQ(1, text.exitStatus) << text.howItEnded() << ": " << text.standardError;
  EXPECT_TRUE(contains(text.standardOutput, "\\xff\\x01")) << text.standardOutput;
  for (char c :
       json.standardOutput + json.standardError + text.standardOutput + text.standardError) {
    // Holds whether char is signed or not: a byte from 0x80 up is either negative, below the
    // space, or above '~'.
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
  // The count file carries the run's number from one run to the next: n is 0, then 1, and both
  // runs print the usual output; at 2 the script starts its child, sends the signal and waits. The
  // signal goes to the parent of $PPID, so it reaches race-explore only while exactly one process
  // stands between it and the script.
  FakeProgram const fake(
      inItsDirectory +
      "n=$(cat \"$d/count\" 2>/dev/null || echo 0); echo $((n + 1)) >\"$d/count\"\n" +
      "if [ \"$n\" -ge 2 ]; then\n" + started("sleep 300") + "kill -" + GetParam().signal +
      " $(ps -o ppid= -p $PPID)\n  wait\nfi\n" + printing(usualOrderOutput()));
  ProgramRun const run = runExplore({"--observe", "5", "--program", fake.path()});
  EXPECT_EQ(GetParam().status, run.exitStatus) << run.howItEnded() << ": " << run.standardError;
  // The interrupted third run counts neither as a run made nor as a failed one.
  EXPECT_EQ("race-explore: interrupted after 2 of 5 runs\n", run.standardError);
  EXPECT_TRUE(contains(run.standardOutput, "race-demo ran 2 times")) << run.standardOutput;
  std::vector<int> const pids = fake.pidsWritten();
  // A fourth run would find n at 3 and add a second pid, so exactly one shows that no run followed
  // the signal.
  ASSERT_EQ(1u, pids.size());
  errno = 0;
  EXPECT_TRUE(kill(pids[0], 0) != 0 && errno == ESRCH) << "the interrupted run's child runs on";
}

// The statuses are 128 plus the signal's number: 128 + 2 for SIGINT and 128 + 15 for SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, ExploreObserveInterrupted,
                         testing::Values(InterruptCase{"Interrupt", "INT", 130},
                                         InterruptCase{"Terminate", "TERM", 143}),
                         CaseName());

}  // namespace
