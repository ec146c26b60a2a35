#include "gated_replay.h"

#include <chrono>
#include <sstream>

#include "demo_output.h"
#include "run_program.h"
#include "simulation.h"

namespace {

// One line of race-demo-gated's account (see real/gate.h).
struct StepLine {
  int worker = 0;
  bool choice = false;
  bool preemption = false;
  bool sleep = false;
  std::size_t printed = 0;
  std::string content;
};

std::string unescaped(std::string const& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      plain += text[++i] == 'n' ? '\n' : text[i];
    } else {
      plain += text[i];
    }
  }
  return plain;
}

bool readStepLine(std::string const& line, StepLine& step) {
  std::istringstream fields(line);
  std::string word;
  std::string kind;
  int choice = 0;
  int preemption = 0;
  if (!(fields >> word >> step.worker >> choice >> preemption >> kind >> step.printed) ||
      word != "step" || (step.worker != 1 && step.worker != 2) ||
      (kind != "sleep" && kind != "operation")) {
    return false;
  }
  step.choice = choice == 1;
  step.preemption = preemption == 1;
  step.sleep = kind == "sleep";
  std::string rest;
  std::getline(fields, rest);
  step.content = unescaped(rest.empty() ? rest : rest.substr(1));
  return true;
}

// Feeds the account's steps to the recorder, the printed text taken from the real output.
bool readAccount(std::string const& account, std::string const& blocks, TraceRecorder& recorder,
                 std::string& error) {
  std::istringstream lines(account);
  std::string line;
  std::string before;
  std::size_t printedSoFar = 0;
  while (std::getline(lines, line)) {
    StepLine step;
    if (!readStepLine(line, step)) {
      error = "race-demo-gated wrote what is not a step: " + line;
      return false;
    }
    if (step.printed > blocks.size() - printedSoFar) {
      error = "race-demo-gated's steps print more than its output holds";
      return false;
    }
    if (step.choice) {
      recorder.choiceMade(step.preemption);
    }
    std::string const printed = blocks.substr(printedSoFar, step.printed);
    printedSoFar += step.printed;
    Step made;
    made.worker = step.worker;
    made.action =
        step.sleep ? Action::sleep : classifyOperation(before, step.content, step.printed != 0);
    made.contentBefore = before;
    made.contentAfter = step.content;
    made.printed = printed;
    recorder.stepped(made);
    before = step.content;
  }
  if (printedSoFar != blocks.size()) {
    error = "race-demo-gated printed more than its steps account for";
    return false;
  }
  return true;
}

}  // namespace

bool replayOnRealThreads(std::string const& written, std::string const& program, Replay& result,
                         std::string& error, bool& usageError) {
  usageError = false;
  Choices schedule;
  std::size_t length = 0;
  if (!parseSchedule(written, schedule, error, length)) {
    usageError = true;
    return false;
  }
  std::string digits;
  for (std::uint8_t choice : schedule) {
    digits += static_cast<char>('0' + choice);
  }
  RunOptions options;
  options.timeout = std::chrono::seconds(10);
  ProgramRun const run = runProgram({program, "--schedule", digits}, options);
  if (!run.succeeded()) {
    error = program + ": " + run.howItEnded();
    return false;
  }
  demo_output::Parsed const parsed = demo_output::parse(run.standardOutput);
  if (!parsed.valid) {
    error = program + " wrote what race-demo cannot: " + parsed.problem;
    return false;
  }
  std::string blocks;
  for (std::string const& block : parsed.blocks) {
    blocks += block;
  }
  result = Replay();
  TraceRecorder recorder(result);
  if (!readAccount(run.standardError, blocks, recorder, error)) {
    return false;
  }
  recorder.finish(schedule, blocks);
  result.written = written;
  result.onRealThreads = true;
  usageError = !fitsTheRun(length, result, error);
  if (usageError) {
    return false;
  }
  result.matchesSimulation = replay(schedule).output == result.output;
  return true;
}
