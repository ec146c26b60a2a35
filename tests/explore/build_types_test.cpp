// The catalogue of a worker file does not depend on race-explore's own build type: worker
// libraries always carry line information, so a Release build of race-explore tells the
// same deadlocks at the same lines as this one. ./test-all makes the Release build and
// names it in RACE_EXPLORE_RELEASE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "common/run/run_program.h"

using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace {

using Json = nlohmann::json;

Json catalogueBy(std::string const& explore, std::string const& file) {
  RunOptions options;
  options.timeout = std::chrono::seconds(600);
  ProgramRun const run = runProgram({explore, "--workers", file, "--json"}, options);
  EXPECT_EQ(0, run.exitStatus) << explore << ": " << run.howItEnded() << run.standardError;
  return run.exitStatus == 0 ? Json::parse(run.standardOutput) : Json();
}

// What a learner reads of a catalogue: everything but the counts of the search itself.
Json outcomes(Json const& catalogue) {
  Json kept;
  for (char const* part : {"blocks", "deadlocks", "crashes", "endless", "data_races", "lengths"}) {
    kept[part] = catalogue.value(part, Json());
  }
  return kept;
}

class BuildTypes : public testing::TestWithParam<char const*> {};

TEST_P(BuildTypes, ALessonsCatalogueIsTheSameInARelease) {
  char const* const release = std::getenv("RACE_EXPLORE_RELEASE");
  if (release == nullptr) {
    GTEST_SKIP() << "RACE_EXPLORE_RELEASE names no Release build of race-explore (./test-all "
                    "makes one)";
  }
  std::string const file = std::string(RACE_SOURCE_DIR) + "/lessons/" + GetParam();
  Json const here = outcomes(catalogueBy(RACE_EXPLORE, file));
  Json const there = outcomes(catalogueBy(release, file));
  EXPECT_FALSE(here.at("blocks").empty());
  EXPECT_EQ(here.dump(1), there.dump(1));
}

INSTANTIATE_TEST_SUITE_P(Lessons, BuildTypes,
                         testing::Values("lock-forgotten.cpp", "lock-held.cpp"),
                         [](testing::TestParamInfo<char const*> const& param) {
                           std::string name = param.param;
                           name = name.substr(0, name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
