#include "command_line.h"

#include <CLI/CLI.hpp>

#include "whole_number.h"

namespace {

struct WholeNumber {
  char const* option;
  std::uint64_t lowest;
  std::uint64_t highest;
};

WholeNumber const maxPreemptionsRange{"--max-preemptions", 0, 1000};
WholeNumber const observeRange{"--observe", 1, 100000};
WholeNumber const timeoutRange{"--timeout", 1, 3600};
WholeNumber const portRange{"--port", 0, 65535};
WholeNumber const seedRange{"--seed", 0, 999999999999999999};

template <class Number>
bool readOption(std::string const& text, WholeNumber const& range, Number& value,
                std::string& error) {
  std::uint64_t number = 0;
  if (!readWholeNumber(text, range.lowest, range.highest, number)) {
    error = std::string(range.option) + " must be a whole number from " +
            std::to_string(range.lowest) + " to " + std::to_string(range.highest);
    return false;
  }
  value = static_cast<Number>(number);
  return true;
}

}  // namespace

bool parseCommandLine(int argc, char const* const* argv, Settings& settings, std::string& error) {
  CLI::App app;
  app.set_help_flag();
  std::string bound;
  std::string runs;
  std::string timeout;
  std::string port;
  std::string seed;
  auto* help = app.add_flag("-h,--help");
  auto* version = app.add_flag("--version");
  auto* boundOption = app.add_option("--max-preemptions", bound);
  auto* replayOption = app.add_option("--replay", settings.schedule);
  auto* observeOption = app.add_option("--observe", runs);
  app.add_option("--program", settings.program)->needs(observeOption);
  app.add_option("--timeout", timeout)->needs(observeOption);
  auto* noiseOption = app.add_flag("--noise", settings.noise)->needs(observeOption);
  app.add_option("--seed", seed)->needs(noiseOption);
  auto* jsonOption = app.add_flag("--json", settings.json);
  app.add_flag("--real", settings.realThreads)->needs(replayOption);
  auto* serveOption = app.add_flag("--serve");
  app.add_option("--port", port)->needs(serveOption);
  auto* htmlOption = app.add_option("--html", settings.htmlFile);
  auto* workersOption = app.add_option("--workers", settings.workers);
  replayOption->excludes(boundOption)->excludes(observeOption);
  observeOption->excludes(boundOption);
  for (CLI::Option* other : {boundOption, replayOption, observeOption, jsonOption, htmlOption}) {
    serveOption->excludes(other);
  }
  for (CLI::Option* other : {boundOption, replayOption, observeOption, jsonOption}) {
    htmlOption->excludes(other);
  }
  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& failure) {
    error = failure.what();
    return false;
  }
  if (!help->empty() || !version->empty()) {
    settings.mode = !help->empty() ? Mode::help : Mode::version;
    return true;
  }
  if (!workersOption->empty() && settings.workers.empty()) {
    error = "--workers needs the path of a worker file";
    return false;
  }
  if (!boundOption->empty() &&
      !readOption(bound, maxPreemptionsRange, settings.maxPreemptions, error)) {
    return false;
  }
  if (!timeout.empty() && !readOption(timeout, timeoutRange, settings.timeoutSeconds, error)) {
    return false;
  }
  if (!port.empty() && !readOption(port, portRange, settings.port, error)) {
    return false;
  }
  settings.seedGiven = !seed.empty();
  if (settings.seedGiven && !readOption(seed, seedRange, settings.seed, error)) {
    return false;
  }
  if (!observeOption->empty()) {
    settings.mode = Mode::observe;
    return readOption(runs, observeRange, settings.observeRuns, error);
  }
  if (!serveOption->empty() || !htmlOption->empty()) {
    settings.mode = !serveOption->empty() ? Mode::serve : Mode::html;
    return true;
  }
  settings.mode = replayOption->empty() ? Mode::catalogue : Mode::replay;
  return true;
}

std::string helpText() {
  return R"(Usage: race-explore [OPTIONS]

Runs race-demo's own workers, or those of a worker file of yours, under a
scheduler that decides every interleaving, explores them all, and prints the
catalogue of every block the workers can print and every deadlock they can
reach, each with the fewest preemptions that reach it and a schedule that does.

Options:
  --workers FILE       explore the workers of FILE, a worker file of the same
                       shape as race-demo's src/workers.cpp, in every mode below
                       (default: race-demo's own); it is compiled as
                       race-explore was, and kept in ~/.cache/race-explore
  --max-preemptions K  explore only schedules with at most K preemptions
                       (0 to 1000)
  --replay SCHEDULE    run one schedule and explain it step by step
  --real               with --replay, run it on real threads that take turns as
                       the schedule says, and compare with the simulation
  --observe N          run the real race-demo (built from FILE, with --workers)
                       N times (1 to 100000) and compare the blocks it prints
                       with the catalogue
  --noise              with --observe, run race-demo-noisy: race-demo's own
                       code on real threads with noise at each step
  --seed S             with --noise, the first run's seed; run i has S+i-1
                       (default: from the clock)
  --program PATH       the race-demo (or race-demo-noisy) that --observe runs
                       (default: the one beside race-explore)
  --timeout SECONDS    with --observe, a run that takes longer has failed
                       (1 to 3600; default 10)
  --json               print JSON, for scripts
  --serve              serve the page, where you are the scheduler, and its
                       API on http://127.0.0.1:8737/ until interrupted
  --port N             the port for --serve (0 to 65535; 0 takes a free one)
  --html FILE          write the page to FILE, to be opened with no server:
                       the catalogue, the challenges and every block's schedule
  --version            print the version
  -h, --help           print this help

Schedules:
  A schedule names, for each point at which more than one worker can go on,
  the worker that makes the next step, by its number: 1 to 4 (workers 1 and 2
  are race-demo's; a thread that a worker starts is numbered next). "2*30"
  stands for thirty 2s, and spaces or commas may separate the steps: "1*8 2*5
  1" is eight 1s, five 2s and a 1. When the schedule runs out, the run goes on
  without preemption. The empty schedule "" is the usual order: worker 1
  sleeps, worker 2 makes all its passes, then worker 1 makes its own.

Exit status:
  0  done
  1  a real run failed or printed a block outside the catalogue, real threads
     did other than the simulation, standard output could not be written, or
     the work itself failed
  2  a usage error: an unknown option, a bad number, a malformed schedule or
     one the run cannot follow; or a worker file that does not compile or
     does what race-explore cannot follow exactly

Examples:
  race-explore --replay "1*8 2*5 1"
  race-explore --observe 1000 --noise --seed 1
  race-explore --workers my_workers.cpp --serve
)";
}
