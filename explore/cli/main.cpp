// race-explore: runs race-demo's own workers under a controlled scheduler, explores every
// interleaving, replays any one step by step, and checks real runs against the catalogue.
// Exit status: 0 done; 1 a real run printed a block outside the catalogue or failed;
// 2 a usage error (unknown option, malformed or overlong schedule).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>

#include "explorer.h"
#include "observe.h"
#include "report.h"

namespace {

struct Settings {
  int maxPreemptions = -1;
  std::string replaySchedule;
  int observeRuns = 0;
  std::string program;
  bool json = false;
};

// Progress on a terminal only, and only once exploring takes longer than a moment.
std::function<void(ExploreProgress const&)> progressReporter() {
  if (!isatty(STDERR_FILENO)) {
    return nullptr;
  }
  auto const start = std::chrono::steady_clock::now();
  return [start](ExploreProgress const& progress) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) {
      std::cerr << "\rexploring: " << progress.states << " states, " << progress.runs
                << " runs; now schedules with " << progress.bound << " preemptions" << std::flush;
    }
  };
}

Exploration exploreWithProgress(int maxPreemptions) {
  ExploreOptions options;
  options.maxPreemptions = maxPreemptions;
  options.onProgress = progressReporter();
  Exploration exploration = explore(options);
  if (options.onProgress) {
    std::cerr << "\r\033[K" << std::flush;
  }
  return exploration;
}

int runReplay(Settings const& settings) {
  Choices schedule;
  std::string error;
  if (!parseSchedule(settings.replaySchedule, schedule, error)) {
    std::cerr << "race-explore: " << error << "\n";
    return 2;
  }
  Replay const result = replay(schedule);
  if (schedule.size() > result.choicePoints) {
    std::cerr << "race-explore: the schedule has " << schedule.size()
              << " choices, but the run offers only " << result.choicePoints << "\n";
    return 2;
  }
  settings.json ? printReplayJson(std::cout, result) : printReplay(std::cout, result);
  return 0;
}

int runObserve(Settings const& settings) {
  std::string const program =
      settings.program.empty() ? programBesideThisOne("race-demo") : settings.program;
  if (access(program.c_str(), X_OK) != 0) {
    std::cerr << "race-explore: cannot run " << program
              << " (give race-demo's path with --program)\n";
    return 2;
  }
  Exploration const catalogue = exploreWithProgress(-1);
  Observation const observation = observe(program, settings.observeRuns);
  int const outside = printObservation(std::cout, observation, catalogue, settings.json);
  return outside == 0 && observation.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Explores every interleaving of race-demo's two workers on a simulated platform, and "
      "prints the catalogue of blocks they can print, each with the fewest preemptions that "
      "produce it and a schedule that does."};
  Settings settings;
  auto* bound = app.add_option("--max-preemptions", settings.maxPreemptions,
                               "explore only schedules with at most K preemptions")
                    ->check(CLI::NonNegativeNumber)
                    ->option_text("K");
  auto* replayOption = app.add_option("--replay", settings.replaySchedule,
                                      "run one schedule (e.g. \"1 2*30 1\") and trace it")
                           ->option_text("SCHEDULE");
  auto* observeOption = app.add_option("--observe", settings.observeRuns,
                                       "run the real race-demo N times; histogram of blocks")
                            ->check(CLI::PositiveNumber)
                            ->option_text("N");
  app.add_option("--program", settings.program, "race-demo to run with --observe")
      ->needs(observeOption)
      ->option_text("PATH");
  app.add_flag("--json", settings.json, "print JSON for scripts");
  replayOption->excludes(bound)->excludes(observeOption);
  observeOption->excludes(bound);
  try {
    app.parse(argc, argv);
  } catch (CLI::CallForHelp const& help) {
    return app.exit(help);
  } catch (CLI::ParseError const& error) {
    std::cerr << "race-explore: " << error.what() << "\nRun with --help for the options.\n";
    return 2;
  }

  if (!replayOption->empty()) {
    return runReplay(settings);
  }
  if (!observeOption->empty()) {
    return runObserve(settings);
  }
  Exploration const exploration = exploreWithProgress(settings.maxPreemptions);
  settings.json ? printCatalogueJson(std::cout, exploration)
                : printCatalogue(std::cout, exploration);
  return 0;
}
