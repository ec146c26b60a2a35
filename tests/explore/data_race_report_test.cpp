// What race-explore tells of data races, as a user and a script read it: race-demo's own
// workers have none and say so; the lesson without the lock lists its races first, in JSON
// with the keys scripts read, and each race's schedule, replayed, marks the step that makes
// it. docs/data-races.md shows the beginning of that report as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "common/run/run_program.h"
#include "tests/explore/support/run_explore.h"

using explore_test_support::contains;
using explore_test_support::runExplore;
using run_program::ProgramRun;

namespace {

using Json = nlohmann::json;

std::string const withoutTheLock = RACE_SOURCE_DIR "/lessons/lock-none.cpp";

Json jsonOf(ProgramRun const& run) {
  EXPECT_EQ(0, run.exitStatus) << run.howItEnded() << ": " << run.standardError;
  return Json::parse(run.standardOutput);
}

// "worker 1 reads at line 16, worker 2 writes at line 25", as the text report puts a race.
std::string racingText(Json const& accesses) {
  std::string text;
  for (Json const& access : accesses) {
    text += (text.empty() ? "" : ", ") + std::string("worker ") +
            std::to_string(access.at("worker").get<int>()) +
            (access.at("access") == "write" ? " writes" : " reads") + " at line " +
            std::to_string(access.at("line").get<int>());
  }
  return text;
}

TEST(DataRaceReport, RaceDemosOwnWorkersHaveNoneAndSaySo) {
  Json const report = jsonOf(runExplore({"--json"}));
  EXPECT_EQ(false, report.at("steps_run_whole"));
  EXPECT_EQ(Json::array(), report.at("data_races"));
  ProgramRun const text = runExplore({});
  EXPECT_TRUE(contains(text.standardOutput, "\nNo data race can happen.\n")) << text.standardOutput;
}

TEST(DataRaceReport, WithoutTheLockEachRaceIsListedFirstWithItsLinesAndASchedule) {
  Json const report = jsonOf(runExplore({"--workers", withoutTheLock, "--json"}));
  EXPECT_EQ(true, report.at("steps_run_whole"));
  Json const& races = report.at("data_races");
  ASSERT_FALSE(races.empty());
  std::set<std::string> distinct;
  for (Json const& race : races) {
    EXPECT_TRUE(race.at("schedule").is_string());
    EXPECT_GE(race.at("min_preemptions").get<int>(), 0);
    Json const& accesses = race.at("accesses");
    ASSERT_EQ(2u, accesses.size()) << race;
    EXPECT_NE(accesses[0].at("worker"), accesses[1].at("worker")) << race;
    EXPECT_TRUE(accesses[0].at("access") == "write" || accesses[1].at("access") == "write")
        << "two reads never race: " << race;
    for (Json const& access : accesses) {
      EXPECT_GT(access.at("line").get<int>(), 0) << "each access has its line: " << race;
    }
    EXPECT_TRUE(distinct.insert(racingText(accesses)).second) << "given twice: " << race;
  }
  ProgramRun const text = runExplore({"--workers", withoutTheLock});
  ASSERT_EQ(0, text.exitStatus) << text.standardError;
  EXPECT_EQ(0u, text.standardOutput.find(std::to_string(races.size()) + " data races can happen"))
      << text.standardOutput;
  EXPECT_TRUE(contains(text.standardOutput, "undefined behaviour")) << text.standardOutput;
  EXPECT_TRUE(contains(text.standardOutput, "This is why race-demo takes the"))
      << text.standardOutput;
  EXPECT_LT(text.standardOutput.find("run whole"), text.standardOutput.find("Every block"))
      << "the catalogue is said to be of steps run whole before it begins";
  for (Json const& race : races) {
    EXPECT_TRUE(contains(text.standardOutput, racingText(race.at("accesses"))))
        << racingText(race.at("accesses"));
  }
}

TEST(DataRaceReport, EachRacesScheduleReplayedMarksTheStepThatMakesIt) {
  Json const report = jsonOf(runExplore({"--workers", withoutTheLock, "--json"}));
  Json const& races = report.at("data_races");
  // Each race's two replays, JSON and text, run by four threads at once: each is a whole run
  // of race-explore, and there are two for every race.
  std::vector<std::pair<ProgramRun, ProgramRun>> replays(races.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> runners;
  for (int runner = 0; runner < 4; ++runner) {
    runners.emplace_back([&] {
      for (std::size_t i = next++; i < races.size(); i = next++) {
        std::string const schedule = races[i].at("schedule").get<std::string>();
        replays[i] = {runExplore({"--workers", withoutTheLock, "--replay", schedule, "--json"}),
                      runExplore({"--workers", withoutTheLock, "--replay", schedule})};
      }
    });
  }
  for (std::thread& runner : runners) {
    runner.join();
  }
  for (std::size_t i = 0; i < races.size(); ++i) {
    Json const& race = races[i];
    std::string const schedule = race.at("schedule").get<std::string>();
    Json const replay = jsonOf(replays[i].first);
    bool marked = false;
    for (Json const& met : replay.at("start").at("data_races")) {
      marked = marked || met.at("accesses") == race.at("accesses");
    }
    for (Json const& step : replay.at("trace")) {
      for (Json const& met : step.at("data_races")) {
        marked = marked || met.at("accesses") == race.at("accesses");
      }
    }
    EXPECT_TRUE(marked) << "schedule \"" << schedule << "\" does not meet " << race;
    ProgramRun const& text = replays[i].second;
    EXPECT_TRUE(contains(text.standardOutput, "DATA RACE")) << text.standardOutput;
  }
}

// Real runs of racy code may print what the catalogue does not hold, or crash: whatever they
// do, the comparison says that the catalogue is of steps run whole.
TEST(DataRaceReport, RealRunsOfRacyCodeAreComparedWithTheirCatalogueForWhatItIs) {
  ProgramRun const text = runExplore({"--workers", withoutTheLock, "--observe", "2"});
  EXPECT_TRUE(contains(text.standardOutput, "The workers of this file have data races"))
      << text.howItEnded() << ": " << text.standardOutput;
  ProgramRun const json = runExplore({"--workers", withoutTheLock, "--observe", "2", "--json"});
  EXPECT_EQ(true, Json::parse(json.standardOutput).at("steps_run_whole")) << json.standardError;
  Json const own = jsonOf(runExplore({"--observe", "1", "--json"}));
  EXPECT_EQ(false, own.at("steps_run_whole"));
}

TEST(DataRaceReport, EveryLineFitsIn80Columns) {
  for (std::vector<std::string> const& arguments :
       {std::vector<std::string>{"--workers", withoutTheLock},
        std::vector<std::string>{"--workers", withoutTheLock, "--replay", ""}}) {
    ProgramRun const run = runExplore(arguments);
    ASSERT_EQ(0, run.exitStatus) << run.standardError;
    std::istringstream lines(run.standardOutput);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 80u) << arguments.back() << ": " << line;
    }
  }
}

// The page shows, between its ```text fence and the next, the report's first lines.
TEST(DataRaceReport, TheDocsShowItsBeginningAsItIs) {
  std::ifstream page(RACE_SOURCE_DIR "/docs/data-races.md");
  std::stringstream whole;
  whole << page.rdbuf();
  std::string const doc = whole.str();
  std::string const fence = "```text\n";
  std::size_t const begin = doc.find(fence);
  ASSERT_NE(std::string::npos, begin) << "no example in docs/data-races.md";
  std::size_t const end = doc.find("```\n", begin + fence.size());
  std::string const shown = doc.substr(begin + fence.size(), end - begin - fence.size());
  ProgramRun const run = runExplore({"--workers", withoutTheLock});
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  EXPECT_EQ(shown, run.standardOutput.substr(0, shown.size()));
}

}  // namespace
