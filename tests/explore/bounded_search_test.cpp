// A search too big for its memory budget, or interrupted, stops cleanly and says what it
// proved: every block it lists is one the full search lists, with the same fewest
// preemptions, and up to the bound it names it lists every block the full search does.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "common/run/run_program.h"
#include "tests/explore/support/run_explore.h"
#include "tests/explore/support/temp_folder.h"

using explore_test_support::runExplore;
using explore_test_support::TempFolder;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace {

using Json = nlohmann::json;

// race-demo's workers at `passes` passes, with a third worker that worker 2 starts and waits
// for: millions of states at 8 passes, more than a small budget holds, and hundreds of
// millions at 25, a search of many seconds.
std::string threeWorkers(int passes) {
  std::ifstream in(std::string(RACE_SOURCE_DIR) + "/src/workers.cpp");
  std::stringstream text;
  text << in.rdbuf();
  std::string file = text.str();
  auto const replace = [&](std::string const& from, std::string const& to) {
    std::string::size_type const at = file.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    file.replace(at, from.size(), to);
  };
  replace("passesPerWorker = 25", "passesPerWorker = " + std::to_string(passes));
  replace("std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {\n  return work(",
          "std::uint32_t RACE_THREAD_CALL thread3(void* sharedString) {\n"
          "  return work(*static_cast<std::string*>(sharedString), \"\\nString created by "
          "thread3\", \", added by thread3\");\n}\n\n"
          "std::uint32_t RACE_THREAD_CALL thread2(void* sharedString) {\n"
          "  std::string failure;\n"
          "  ThreadHandle third = startThread(thread3, sharedString, failure);\n"
          "  std::uint32_t const result = work(");
  replace("\", added by thread2\");\n}",
          "\", added by thread2\");\n"
          "  waitForThreads(&third, 1);\n"
          "  releaseThread(third);\n"
          "  return result;\n}");
  return file;
}

std::map<std::string, int> blocksOf(Json const& report) {
  std::map<std::string, int> blocks;
  for (Json const& block : report.at("blocks")) {
    blocks[block.at("text")] = block.at("min_preemptions");
  }
  return blocks;
}

ProgramRun run(std::vector<std::string> arguments) {
  RunOptions options;
  options.timeout = std::chrono::seconds(600);
  return runExplore(std::move(arguments), options);
}

TEST(BoundedSearch, StopsAtItsMemoryBudgetWithWhatItProved) {
  TempFolder const folder;
  std::string const file = folder.write("three.cpp", threeWorkers(8));
  // The whole search and the bounded one side by side, as each is a search of millions of
  // states. The bounded one's budget is of its own memory alone.
  run({"--workers", file, "--max-preemptions", "0", "--json"});  // built once, for both
  std::future<ProgramRun> wholeRun = std::async(std::launch::async, [&] {
    return run({"--workers", file, "--json"});
  });
  ProgramRun const bounded = run({"--workers", file, "--json", "--memory", "40"});
  ProgramRun const whole = wholeRun.get();
  ASSERT_EQ(0, whole.exitStatus) << whole.howItEnded() << whole.standardError;
  ASSERT_EQ(3, bounded.exitStatus) << bounded.howItEnded() << bounded.standardError;
  Json const full = Json::parse(whole.standardOutput);
  Json const partial = Json::parse(bounded.standardOutput);
  EXPECT_TRUE(full.at("stopped").is_null());
  EXPECT_EQ("memory", partial.at("stopped"));
  int const complete = partial.at("complete_up_to_preemptions");
  EXPECT_GT(partial.at("states_left_to_follow").get<std::size_t>(), 0u);
  EXPECT_TRUE(full.at("states_left_to_follow").is_null());
  EXPECT_LT(partial.at("states").get<std::size_t>(), full.at("states").get<std::size_t>());
  std::map<std::string, int> const all = blocksOf(full);
  std::map<std::string, int> const found = blocksOf(partial);
  for (auto const& [block, preemptions] : found) {
    ASSERT_EQ(1u, all.count(block)) << "a block the full search does not list:\n" << block;
    EXPECT_EQ(all.at(block), preemptions) << block;
  }
  for (auto const& [block, preemptions] : all) {
    if (preemptions <= complete) {
      EXPECT_EQ(1u, found.count(block)) << "missing within the bound " << complete << " it names:\n"
                                        << block;
    }
  }
}

// The signal is sent once the search shows its progress, so it lands while the search runs.
struct InterruptCase {
  char const* name;
  char const* mode;    // the options besides the file's
  char const* signal;  // as kill names it
  char const* status;  // as the shell tells it
  char const* said;    // on standard error
  bool reportsCatalogue;
};

class InterruptedSearch : public testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedSearch, SaysSoAndEndsWithTheSignalsStatus) {
  TempFolder const folder;
  std::string const file = folder.write("three.cpp", threeWorkers(25));
  std::string const script = std::string("\"$0\" --workers \"$1\" ") + GetParam().mode +
                             " --progress >\"$2/out\" 2>\"$2/err\" & child=$!\n"
                             "until grep -q states \"$2/err\" 2>/dev/null; do\n"
                             "  kill -0 $child 2>/dev/null || break\n"
                             "  sleep 0.05\n"
                             "done\n"
                             "kill -" +
                             GetParam().signal +
                             " $child\n"
                             "wait $child\n"
                             "echo $?\n";
  ProgramRun const shell = runProgram({"/bin/sh", "-c", script, RACE_EXPLORE, file, folder.path()});
  ASSERT_TRUE(shell.succeeded()) << shell.howItEnded() << shell.standardError;
  std::ifstream out(folder.path() + "/out");
  std::stringstream report;
  report << out.rdbuf();
  std::ifstream err(folder.path() + "/err");
  std::stringstream errors;
  errors << err.rdbuf();
  EXPECT_EQ(std::string(GetParam().status) + "\n", shell.standardOutput) << errors.str();
  EXPECT_NE(std::string::npos, errors.str().find(GetParam().said)) << errors.str();
  if (GetParam().reportsCatalogue) {
    Json const partial = Json::parse(report.str());
    EXPECT_EQ("interrupted", partial.at("stopped"));
    EXPECT_TRUE(partial.at("complete_up_to_preemptions").is_number_integer());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InterruptedSearch,
    testing::Values(InterruptCase{"CatalogueByInterrupt", "--json", "INT", "130",
                                  "race-explore: interrupted", true},
                    InterruptCase{"ObservationByTermination", "--observe 1", "TERM", "143",
                                  "race-explore: interrupted before any run", false}),
    [](testing::TestParamInfo<InterruptCase> const& param) { return param.param.name; });

}  // namespace
