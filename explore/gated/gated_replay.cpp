#include "explore/gated/gated_replay.h"

#include <chrono>
#include <cstring>

#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "real/gate.h"
#include "real/gate_account.h"

using race_model::lockWaitedFor;
using race_model::StuckWorker;
using race_model::workersWaitedFor;
using race_replay::RawStep;
using race_replay::Replay;
using race_replay::replayWritten;
using race_replay::TraceRecorder;
using race_replay::TraceStep;
using race_simulation::CallKind;
using race_worker_build::WorkerProgram;
using real_programs::deadlockStatus;
using real_programs::GateAccount;
using real_programs::GateStep;
using real_programs::GateStuck;
using real_programs::readGateAccount;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace race_gated {

namespace {

// Who waits for ever, and for what, in the words of a replay.
StuckWorker stuckWorkerOf(GateStuck const& read) {
  StuckWorker worker;
  worker.worker = read.worker;
  worker.call = read.call == "lock" ? CallKind::lock : CallKind::wait;
  worker.holder = read.holder;
  worker.waitsFor = read.waitsFor;
  // In the words of a simulated deadlock; the account does not say whether the lock's holder
  // has ended, so that is not said.
  worker.waitingFor = read.call == "lock" ? lockWaitedFor(read.worker, read.holder, false)
                                          : workersWaitedFor(read.waitsFor);
  return worker;
}

CallKind callOf(std::string const& name) {
  return name == "lock" ? CallKind::lock : name == "sleep" ? CallKind::sleep : CallKind::wait;
}

// Feeds the account's steps to the recorder, the printed text taken from the real output.
// Whether a step decided on the string as it found it is not seen on real threads: it is
// taken from the simulated run of the same schedule, step for step.
bool readAccount(std::string const& account, std::string const& blocks, Replay const& simulated,
                 TraceRecorder& recorder, std::vector<StuckWorker>& stuck, std::string& error) {
  GateAccount read;
  std::string badLine;
  if (!readGateAccount(account, read, badLine)) {
    error = "race-demo-gated wrote what is not a step: " + badLine;
    return false;
  }
  for (GateStuck const& waiting : read.stuck) {
    stuck.push_back(stuckWorkerOf(waiting));
  }
  std::string content;
  std::size_t printedSoFar = 0;
  for (GateStep const& gateStep : read.steps) {
    if (gateStep.printed > blocks.size() - printedSoFar) {
      error = "race-demo-gated's steps print more than its output holds";
      return false;
    }
    RawStep step;
    step.worker = gateStep.worker;
    step.call = callOf(gateStep.call);
    step.sleepMilliseconds = gateStep.sleepMilliseconds;
    step.choice = gateStep.choice;
    step.preemption = gateStep.preemption;
    step.lockHolder = gateStep.lockHolder;
    step.started = gateStep.started;
    step.ends = gateStep.ends;
    step.contentBefore = content;
    step.contentAfter = gateStep.content;
    step.printed = blocks.substr(printedSoFar, gateStep.printed);
    printedSoFar += gateStep.printed;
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
  // The size test comes before the trailer's comparison, so `output.size() - trailer` cannot wrap,
  // and banner and trailer cannot share characters. After a deadlock the trailer counts as 0
  // characters and its comparison passes.
  if (output.compare(0, banner, demo_output::banner) != 0 || output.size() < banner + trailer ||
      output.compare(output.size() - trailer, trailer, demo_output::trailer, trailer) != 0) {
    error = "race-demo-gated wrote what race-demo cannot: no banner and trailer around its blocks";
    return false;
  }
  blocks = output.substr(banner, output.size() - banner - trailer);
  return true;
}

}  // namespace

// Trace sizes are compared first, so that one index can serve both traces. `workers`, `line` and
// `readsForItself` are not compared: the real replay takes them from the simulation, so they would
// prove nothing.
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
  // Only the worker numbers are compared, place by place. The double bound keeps both lists in
  // range, and the return below settles unequal lengths.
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

}  // namespace race_gated
