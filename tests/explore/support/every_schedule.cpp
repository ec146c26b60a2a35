#include "every_schedule.h"

#include <cstring>
#include <sstream>

#include "demo_output.h"
#include "run_program.h"

namespace {

struct Choice {
  unsigned enabled;
  int chosen;
};

struct Run {
  std::vector<Choice> choices;
  std::vector<std::pair<std::string, int>> prints;  // what each printing step printed, and the preemptions by then
  bool deadlocked = false;
  std::vector<StuckWorker> stuck;
  int preemptions = 0;
};

bool readRun(ProgramRun const& program, Run& run, std::string& failure) {
  run.deadlocked = program.exitStatus == 3;
  if (!program.succeeded() && !run.deadlocked) {
    failure = "race-demo-gated: " + program.howItEnded() + ": " + program.standardError;
    return false;
  }
  std::size_t printedAt = std::strlen(demo_output::banner);
  std::istringstream lines(program.standardError);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "stuck") {
      StuckWorker stuck;
      std::string call;
      fields >> stuck.worker >> call >> stuck.holder >> stuck.waitsFor;
      stuck.call = call == "lock" ? CallKind::lock : CallKind::wait;
      run.stuck.push_back(stuck);
      continue;
    }
    int worker = 0;
    int choice = 0;
    int preemption = 0;
    unsigned enabled = 0;
    std::string call;
    std::uint32_t sleep = 0;
    std::size_t printed = 0;
    if (word != "step" || !(fields >> worker >> choice >> preemption >> enabled >> call >> sleep >> printed)) {
      failure = "not a step: " + line;
      return false;
    }
    run.preemptions += preemption;
    if (choice == 1) {
      run.choices.push_back(Choice{enabled, worker});
    }
    if (printed != 0) {
      run.prints.emplace_back(program.standardOutput.substr(printedAt, printed), run.preemptions);
      printedAt += printed;
    }
  }
  return true;
}

void keepFewest(std::map<std::string, int>& fewest, std::string const& what, int preemptions) {
  auto const found = fewest.find(what);
  if (found == fewest.end() || preemptions < found->second) {
    fewest[what] = preemptions;
  }
}

}  // namespace

std::string deadlockSignature(std::vector<StuckWorker> const& stuck) {
  std::string signature;
  for (StuckWorker const& worker : stuck) {
    signature += (signature.empty() ? "" : "; ") + std::to_string(worker.worker) +
                 (worker.call == CallKind::lock
                      ? " waits to lock, held by " + std::to_string(worker.holder)
                      : " waits for workers " + std::to_string(worker.waitsFor));
  }
  return signature;
}

ReferenceCatalogue everyScheduleOnRealThreads(std::string const& gated, std::size_t mostRuns) {
  ReferenceCatalogue reference;
  std::vector<std::string> schedules{""};
  RunOptions options;
  options.timeout = std::chrono::seconds(30);
  while (!schedules.empty()) {
    if (reference.runs == mostRuns) {
      reference.failure = "more than " + std::to_string(mostRuns) + " schedules";
      return reference;
    }
    std::string const schedule = schedules.back();
    schedules.pop_back();
    Run run;
    if (!readRun(runProgram({gated, "--schedule", schedule}, options), run, reference.failure)) {
      return reference;
    }
    ++reference.runs;
    for (auto const& [block, preemptions] : run.prints) {
      keepFewest(reference.blocks, block, preemptions);
    }
    if (run.deadlocked) {
      keepFewest(reference.deadlocks, deadlockSignature(run.stuck), run.preemptions);
    }
    std::string taken;
    for (std::size_t i = 0; i < run.choices.size(); ++i) {
      if (i >= schedule.size()) {
        for (int other = 1; other <= 4; ++other) {
          if (other != run.choices[i].chosen && (run.choices[i].enabled & (1u << (other - 1))) != 0) {
            schedules.push_back(taken + static_cast<char>('0' + other));
          }
        }
      }
      taken += static_cast<char>('0' + run.choices[i].chosen);
    }
  }
  return reference;
}
