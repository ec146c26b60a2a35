// race-demo.exe, the 32-bit Windows console build, run under Wine: text-mode output with
// CR LF line breaks that otherwise passes the same checks as the Linux build, the same exit
// statuses, and imports of the Windows thread, wait, release and sleep functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_output.h"

using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;
using run_program::StandardOutput;
using test_support::CaseName;
using test_support::crlfToLf;
using test_support::workerOneAloneOutput;

namespace {

#ifdef RACE_WINDOWS_TOOLS_MISSING
// Without the cross compiler or Wine nothing here can run. A developer is told how to get
// them; CI must have them, so there it is a failure.
char const toolsMissing[] =
    "the i686 mingw-w64 cross compiler or Wine was not found when the build was configured. "
    "Install them with: dpkg --add-architecture i386 && apt-get update && apt-get install "
    "g++-mingw-w64-i686 wine wine32; then configure the build again";
// FAIL and GTEST_SKIP both return from the function they expand in, so this has to stand in the
// test body itself, ahead of any program run; inside a helper it would end only the helper. Only
// the exact value "true" in CI turns the skip into a failure.
#define REQUIRE_WINDOWS_TOOLS()                                        \
  do {                                                                 \
    char const* ci = std::getenv("CI");                                \
    if (ci != nullptr && std::strcmp(ci, "true") == 0) {               \
      FAIL() << "CI must run the Windows tests, but " << toolsMissing; \
    }                                                                  \
    GTEST_SKIP() << "Windows tests skipped: " << toolsMissing;         \
  } while (false)
// The tests below name these macros even when they cannot run, so they must be defined for the
// file to compile. Each test returns at REQUIRE_WINDOWS_TOOLS before using one, and a new test
// must keep that order.
#define RACE_DEMO_EXE ""
#define RACE_WIN32_BUILD ""
#define RACE_WINE ""
#define RACE_WINE_PREFIX ""
#define RACE_MINGW_OBJDUMP ""
#else
#define REQUIRE_WINDOWS_TOOLS() \
  do {                          \
  } while (false)
#endif

RunOptions underWine(StandardOutput standardOutput = StandardOutput::captured) {
  RunOptions options;
  options.standardOutput = standardOutput;
  // Standard error has to hold the program's own text alone, since tests below expect it to be
  // empty or to begin with a given message; WINEDEBUG=-all silences Wine's diagnostics there. The
  // empty override disables mscoree and mshtml, so that Wine does not offer to install Mono or
  // Gecko.
  options.environment = {{"WINEPREFIX", RACE_WINE_PREFIX},
                         {"WINEARCH", "win32"},
                         {"WINEDEBUG", "-all"},
                         {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  options.endWhatItLeaves = false;  // the Wine server outlives each run, for the next one
  return options;
}

TEST(WindowsOutput, UsesCrLfAndHoldsOnlyWholeBlocks) {
  REQUIRE_WINDOWS_TOOLS();
  // Thread scheduling can differ from run to run, so one good run proves little. The first bad run
  // ends the test, and its number is in the message.
  for (int i = 0; i < 5; ++i) {
    ProgramRun run = runProgram({RACE_WINE, RACE_DEMO_EXE}, underWine());
    ASSERT_EQ(0, run.exitStatus) << "run " << i << ": " << run.howItEnded()
                                 << "; stderr: " << run.standardError;
    // crlfToLf changes its argument in place, so it works on a copy and the failure message can
    // still show the raw output.
    std::string output = run.standardOutput;
    ASSERT_TRUE(crlfToLf(output)) << "run " << i << ": a line break left without CR:\n"
                                  << run.standardOutput;
    demo_output::Parsed parsed = demo_output::parse(output);
    ASSERT_TRUE(parsed.valid) << "run " << i << ": " << parsed.problem;
  }
}

struct WindowsOutputFailure {
  char const* name;
  StandardOutput standardOutput;
};

class WindowsUnwritableOutput : public testing::TestWithParam<WindowsOutputFailure> {};

TEST_P(WindowsUnwritableOutput, EndsWithAMessageAndStatus1) {
  REQUIRE_WINDOWS_TOOLS();
  ProgramRun run = runProgram({RACE_WINE, RACE_DEMO_EXE}, underWine(GetParam().standardOutput));
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  EXPECT_NE(std::string::npos, run.standardError.find("race-demo: cannot write to standard output"))
      << "stderr: " << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(Outputs, WindowsUnwritableOutput,
                         testing::Values(WindowsOutputFailure{"DeviceFull",
                                                              StandardOutput::deviceFull},
                                         WindowsOutputFailure{"Closed", StandardOutput::closed}),
                         CaseName());

// expectedError is the start of standard error, not all of it; expectedOutput is the whole of
// standard output, written with LF because it is compared after conversion.
struct FailedStartCase {
  char const* name;
  char const* program;
  char const* expectedError;
  std::string expectedOutput;
};

class WindowsFailedStart : public testing::TestWithParam<FailedStartCase> {};

TEST_P(WindowsFailedStart, WaitsForWhatStartedAndReportsTheReason) {
  REQUIRE_WINDOWS_TOOLS();
  FailedStartCase const& c = GetParam();
  ProgramRun run =
      runProgram({RACE_WINE, std::string(RACE_WIN32_BUILD) + "/" + c.program}, underWine());
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded();
  // Position 0 means the message must come first, with nothing printed before it. The reason that
  // follows the colon is not checked.
  EXPECT_EQ(0u, run.standardError.find(c.expectedError)) << "stderr: " << run.standardError;
  std::string output = run.standardOutput;
  EXPECT_TRUE(crlfToLf(output)) << "a line break left without CR";
  EXPECT_EQ(c.expectedOutput, output);
}

// With Worker1 no worker gets going, so the banner is all that is printed. With Worker2 the first
// worker is already running when the second fails to start, and its complete output must still
// appear.
INSTANTIATE_TEST_SUITE_P(
    HugeStacks, WindowsFailedStart,
    testing::Values(
        FailedStartCase{"Worker1", "race-demo-stack-800m.exe",
                        "race-demo: cannot start worker thread 1: ", demo_output::banner},
        FailedStartCase{"Worker2", "race-demo-stack-560m.exe",
                        "race-demo: cannot start worker thread 2: ", workerOneAloneOutput()}),
    CaseName());

// The wait in this build fails at once, and releasing a running thread ends it with status 3
// (wait_fails.cpp): the workers must still be waited for one by one.
TEST(WindowsFailedWait, StillWaitsForEveryWorkerBeforeReleasingIt) {
  REQUIRE_WINDOWS_TOOLS();
  ProgramRun run = runProgram(
      {RACE_WINE, std::string(RACE_WIN32_BUILD) + "/race-demo-wait-fails.exe"}, underWine());
  EXPECT_EQ(0, run.exitStatus) << run.howItEnded() << "; stderr: " << run.standardError;
  // The replaced CloseHandle writes a line here before it exits with status 3, so empty output
  // also shows that it never met a running thread.
  EXPECT_EQ("", run.standardError);
  std::string output = run.standardOutput;
  ASSERT_TRUE(crlfToLf(output)) << "a line break left without CR";
  demo_output::Parsed const parsed = demo_output::parse(output);
  EXPECT_TRUE(parsed.valid) << parsed.problem;
}

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. After a failure the callers still get whatever text was printed.
std::string headers() {
  ProgramRun run = runProgram({RACE_MINGW_OBJDUMP, "-p", RACE_DEMO_EXE});
  EXPECT_EQ(0, run.exitStatus) << run.standardError;
  return run.standardOutput;
}

TEST(WindowsExecutable, IsA32BitConsoleProgram) {
  REQUIRE_WINDOWS_TOOLS();
  std::string const text = headers();
  EXPECT_NE(std::string::npos, text.find("file format pei-i386")) << text.substr(0, 300);
  EXPECT_NE(std::string::npos, text.find("(Windows CUI)")) << "not a console program";
}

struct ImportCase {
  char const* name;
};

class WindowsImports : public testing::TestWithParam<ImportCase> {};

TEST_P(WindowsImports, NamesThePlatformFunction) {
  REQUIRE_WINDOWS_TOOLS();
  std::string const text = headers();
  // The space before and the line break after make this match a whole name: " Sleep\n" is not
  // found in a line ending in " SleepEx".
  std::string const entry = std::string(" ") + GetParam().name + "\n";
  EXPECT_NE(std::string::npos, text.find(entry)) << GetParam().name << " is not imported";
}

INSTANTIATE_TEST_SUITE_P(Functions, WindowsImports,
                         testing::Values(ImportCase{"_beginthreadex"},
                                         ImportCase{"WaitForMultipleObjects"},
                                         ImportCase{"CloseHandle"}, ImportCase{"Sleep"}),
                         CaseName());

// Statically linked: the only DLLs it names are the system's own.
TEST(WindowsExecutable, NeedsNoDllBeyondTheSystems) {
  REQUIRE_WINDOWS_TOOLS();
  std::string const text = headers();
  std::string::size_type position = 0;
  int dlls = 0;
  while ((position = text.find("DLL Name: ", position)) != std::string::npos) {
    // Stepping past the label makes the next search start after this match; without it the loop
    // would find the same entry forever.
    position += std::strlen("DLL Name: ");
    std::string dll = text.substr(position, text.find('\n', position) - position);
    for (char& c : dll) {
      // Case is folded so that "KERNEL32.dll" compares equal to "kernel32.dll". The cast to
      // unsigned char is needed because tolower is undefined for negative values other than EOF.
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(dll == "kernel32.dll" || dll == "msvcrt.dll") << "imports " << dll;
    ++dlls;
  }
  // Without this count, text with no DLL entries would skip the loop and pass.
  EXPECT_LT(0, dlls) << "no import table found";
}

}  // namespace
