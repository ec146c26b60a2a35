#include "gated_replay.h"

#include <chrono>
#include <cstring>
#include <sstream>

#include "demo_output.h"
#include "gate.h"
#include "run_program.h"

namespace {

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

bool callNamed(std::string const& name, CallKind& call) {
  call = name == "lock" ? CallKind::lock : name == "sleep" ? CallKind::sleep : CallKind::wait;
  return name == "lock" || name == "sleep" || name == "wait";
}

// One "step" line of race-demo-gated's account (see real/gate.h).
bool readStep(std::istringstream& fields, RawStep& step, std::size_t& printed) {
  int choice = 0;
  int preemption = 0;
  unsigned enabled = 0;
  int ends = 0;
  std::string call;
  if (!(fields >> step.worker >> choice >> preemption >> enabled >> call >>
        step.sleepMilliseconds >> printed >> step.lockHolder >> step.started >> ends) ||
      step.worker < 1 || step.worker > maxWorkers || !callNamed(call, step.call)) {
    return false;
  }
  step.choice = choice == 1;
  step.preemption = preemption == 1;
  step.ends = ends == 1;
  std::string rest;
  std::getline(fields, rest);
  step.contentAfter = unescaped(rest.empty() ? rest : rest.substr(1));
  return true;
}

// One "stuck" line: who waits for ever, and for what.
bool readStuck(std::istringstream& fields, std::vector<StuckWorker>& stuck) {
  StuckWorker worker;
  std::string call;
  int holder = 0;
  unsigned waitsFor = 0;
  if (!(fields >> worker.worker >> call >> holder >> waitsFor)) {
    return false;
  }
  worker.call = call == "lock" ? CallKind::lock : CallKind::wait;
  worker.holder = holder;
  worker.waitsFor = waitsFor;
  if (call == "lock") {
    worker.waitingFor = holder == worker.worker
                            ? "the lock, which it holds itself"
                            : "the lock, held by worker " + std::to_string(holder);
  } else {
    std::string waited;
    for (int other = 1; other <= maxWorkers; ++other) {
      if ((waitsFor & workerBit(other)) != 0) {
        waited += (waited.empty() ? "" : " and ") + std::to_string(other);
      }
    }
    worker.waitingFor = "worker " + waited + " to end";
  }
  stuck.push_back(worker);
  return true;
}

// Feeds the account's steps to the recorder, the printed text taken from the real output.
// Whether a step decided on the string as it found it is not seen on real threads: it is
// taken from the simulated run of the same schedule, step for step.
bool readAccount(std::string const& account, std::string const& blocks, Replay const& simulated,
                 TraceRecorder& recorder, std::vector<StuckWorker>& stuck, std::string& error) {
  std::istringstream lines(account);
  std::string line;
  std::string content;
  std::size_t printedSoFar = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    RawStep step;
    std::size_t printed = 0;
    bool const read = word == "step"    ? readStep(fields, step, printed)
                      : word == "stuck" ? readStuck(fields, stuck)
                                        : false;
    if (!read) {
      error = "race-demo-gated wrote what is not a step: " + line;
      return false;
    }
    if (word == "stuck") {
      continue;
    }
    if (printed > blocks.size() - printedSoFar) {
      error = "race-demo-gated's steps print more than its output holds";
      return false;
    }
    step.contentBefore = content;
    step.printed = blocks.substr(printedSoFar, printed);
    printedSoFar += printed;
    content = step.contentAfter;
    std::size_t const number = recorder.steps();
    step.readsForItself = number < simulated.trace.size() && simulated.trace[number].readsForItself;
    recorder.stepped(step, {}, 0);
  }
  if (printedSoFar != blocks.size()) {
    error = "race-demo-gated printed more than its steps account for";
    return false;
  }
  return true;
}

// What the workers printed: all between the banner and the trailer, or after the banner
// where the run ended in a deadlock.
bool printedBlocks(std::string const& output, bool deadlocked, std::string& blocks,
                   std::string& error) {
  std::size_t const banner = std::strlen(demo_output::banner);
  std::size_t const trailer = deadlocked ? 0 : std::strlen(demo_output::trailer);
  if (output.compare(0, banner, demo_output::banner) != 0 || output.size() < banner + trailer ||
      output.compare(output.size() - trailer, trailer, demo_output::trailer, trailer) != 0) {
    error = "race-demo-gated wrote what race-demo cannot: no banner and trailer around its blocks";
    return false;
  }
  blocks = output.substr(banner, output.size() - banner - trailer);
  return true;
}

}  // namespace

bool sameRun(Replay const& simulated, Replay const& real) {
  if (simulated.output != real.output || simulated.trace.size() != real.trace.size() ||
      simulated.deadlocked != real.deadlocked) {
    return false;
  }
  for (std::size_t i = 0; i < simulated.trace.size(); ++i) {
    TraceStep const& a = simulated.trace[i];
    TraceStep const& b = real.trace[i];
    if (a.worker != b.worker || a.action != b.action || a.content != b.content ||
        a.text != b.text || a.preemption != b.preemption || a.choice != b.choice ||
        a.lockHolder != b.lockHolder || a.ends != b.ends || a.note != b.note) {
      return false;
    }
  }
  for (std::size_t i = 0; i < simulated.stuck.size() && i < real.stuck.size(); ++i) {
    if (simulated.stuck[i].worker != real.stuck[i].worker) {
      return false;
    }
  }
  return simulated.stuck.size() == real.stuck.size();
}

bool replayOnRealThreads(WorkerProgram const& program, std::string const& gated,
                         std::string const& written, Replay& result, std::string& error,
                         bool& usageError) {
  usageError = true;
  Replay simulated;
  if (!replayWritten(program, written, simulated, error)) {
    return false;  // what the simulation cannot follow, real threads are not asked to
  }
  usageError = false;
  std::string digits;
  for (std::uint8_t choice : simulated.schedule) {
    digits += static_cast<char>('0' + choice);
  }
  RunOptions options;
  options.timeout = std::chrono::seconds(10);
  ProgramRun const run = runProgram({gated, "--schedule", digits}, options);
  if (!simulated.ending.empty()) {
    // A crash ends the real program before it can give its account, and a run that never
    // ends runs until the time runs out: the real run agrees when it ends so, however it
    // printed on the way.
    bool const never = simulated.ending.find("never ends") != std::string::npos;
    result = simulated;
    result.written = written;
    result.onRealThreads = true;
    result.matchesSimulation = !run.succeeded() && run.timedOut == never;
    result.ending = simulated.ending + "; on real threads the program ended " +
                    (run.succeeded() ? std::string("as usual") : "with " + run.howItEnded());
    return true;
  }
  bool const deadlocked = run.exitStatus == deadlockStatus;
  if (!run.succeeded() && !deadlocked) {
    error = gated + ": " + run.howItEnded();
    return false;
  }
  std::string blocks;
  if (!printedBlocks(run.standardOutput, deadlocked, blocks, error)) {
    return false;
  }
  result = Replay();
  result.programName = program.file().name;
  TraceRecorder recorder(result);
  std::vector<StuckWorker> stuck;
  if (!readAccount(run.standardError, blocks, simulated, recorder, stuck, error)) {
    return false;
  }
  recorder.finish(simulated.schedule, deadlocked ? &stuck : nullptr);
  result.written = written;
  result.onRealThreads = true;
  result.matchesSimulation = sameRun(simulated, result);
  if (result.matchesSimulation) {
    // Step for step the same run: where each worker stands is what the simulation shows.
    result.first = simulated.first;
    for (std::size_t i = 0; i < result.trace.size(); ++i) {
      result.trace[i].workers = simulated.trace[i].workers;
      result.trace[i].line = simulated.trace[i].line;
    }
    result.stuck = simulated.stuck;
  }
  return true;
}
