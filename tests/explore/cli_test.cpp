// race-explore as a user and a script run it: its JSON, its errors and exit statuses, and
// --observe against the real race-demo and against programs that print what cannot be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "case_name.h"
#include "demo_output.h"
#include "expected_output.h"
#include "run_program.h"

namespace {

using Json = nlohmann::json;

ProgramRun explore(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), RACE_EXPLORE);
  return runProgram(arguments);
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
  EXPECT_NE(std::string::npos,
            plain.standardOutput.find(std::to_string(blocks) + " distinct blocks"));
  EXPECT_NE(std::string::npos, plain.standardOutput.find("C1 a1 a1 a2 a1"));
  EXPECT_NE(std::string::npos, plain.standardOutput.find("states per second"));
}

struct UsageError {
  char const* name;
  std::vector<std::string> arguments;
};

class ExploreUsage : public testing::TestWithParam<UsageError> {};

TEST_P(ExploreUsage, FailsWithStatus2AndAMessage) {
  ProgramRun const run = explore(GetParam().arguments);
  EXPECT_EQ(2, run.exitStatus) << run.howItEnded();
  EXPECT_EQ(0u, run.standardError.find("race-explore: ")) << run.standardError;
  EXPECT_EQ("", run.standardOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ExploreUsage,
    testing::Values(UsageError{"UnknownOption", {"--bogus"}},
                    UsageError{"WorkerThree", {"--replay", "3"}},
                    UsageError{"ZeroCount", {"--replay", "1*0"}},
                    UsageError{"ScheduleLongerThanTheRun", {"--replay", "1*100000"}},
                    UsageError{"NegativeBound", {"--max-preemptions", "-1"}},
                    UsageError{"ReplayWithABound", {"--replay", "1", "--max-preemptions", "1"}},
                    UsageError{"ProgramWithoutObserve", {"--program", "/bin/true"}},
                    UsageError{"ProgramThatCannotRun",
                               {"--observe", "1", "--program", "/nonexistent"}}),
    CaseName());

TEST(ExploreObserve, RealRunsPrintOnlyCataloguedBlocks) {
  ProgramRun const run = explore({"--observe", "20", "--program", RACE_DEMO});
  EXPECT_EQ(0, run.exitStatus) << run.standardOutput << run.standardError;
  EXPECT_NE(std::string::npos, run.standardOutput.find("Every block seen is in the catalogue"))
      << run.standardOutput;
}

TEST(ExploreObserve, FindsRaceDemoBesideItself) {
  ProgramRun const run = explore({"--observe", "2", "--json"});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  EXPECT_EQ(2, Json::parse(run.standardOutput).at("runs").get<int>());
}

// A stand-in for race-demo that prints a fixed output.
class FakeProgram {
 public:
  explicit FakeProgram(std::string const& output) {
    char directory[] = "/tmp/race-explore-test-XXXXXX";
    directory_ = mkdtemp(directory);
    std::ofstream(directory_ + "/output") << output;
    std::ofstream(path()) << "#!/bin/sh\ncat '" << directory_ << "/output'\n";
    chmod(path().c_str(), 0755);
  }
  ~FakeProgram() {
    std::remove(path().c_str());
    std::remove((directory_ + "/output").c_str());
    rmdir(directory_.c_str());
  }
  std::string path() const { return directory_ + "/race-demo"; }

 private:
  std::string directory_;
};

struct ImpossibleOutput {
  char const* name;
  std::string output;
  char const* says;
};

class ExploreObserveFailure : public testing::TestWithParam<ImpossibleOutput> {};

TEST_P(ExploreObserveFailure, EndsWithStatus1) {
  FakeProgram const fake(GetParam().output);
  ProgramRun const run = explore({"--observe", "1", "--program", fake.path()});
  EXPECT_EQ(1, run.exitStatus) << run.howItEnded() << "\n" << run.standardOutput;
  EXPECT_NE(std::string::npos, run.standardOutput.find(GetParam().says)) << run.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ExploreObserveFailure,
    testing::Values(ImpossibleOutput{"UncataloguedBlock",
                                     demo_output::banner + block(1, "2") + demo_output::trailer,
                                     "1 blocks seen are not in the catalogue"},
                    ImpossibleOutput{"OutOfShape", demo_output::banner + std::string("oops\n"),
                                     "problem: run 1"}),
    CaseName());

}  // namespace
