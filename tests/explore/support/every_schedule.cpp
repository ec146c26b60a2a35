/*
 * Finds what a gated program can print and where it can deadlock by running it once per schedule,
 * a string with one worker digit for each choice. Several threads take schedules from a shared
 * list, run the program and turn the account on its standard error into a Run. That Run updates
 * the fewest-preemption maps and adds schedules that part from it at one later choice. One mutex
 * guards list, counters and results, and is let go while a program runs.
 */
#include "tests/explore/support/every_schedule.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/choice_rule.h"
#include "common/demo_output.h"
#include "common/run/run_program.h"
#include "real/gate_account.h"

using race_model::StuckWorker;
using race_simulation::CallKind;
using real_programs::GateAccount;
using real_programs::GateStep;
using real_programs::GateStuck;
using real_programs::readGateAccount;
using run_program::ProgramRun;
using run_program::RunOptions;
using run_program::runProgram;

namespace explore_test_support {

namespace {

struct Choice {
  // Bit w - 1 stands for worker w: 5 (binary 101) means workers 1 and 3 could go.
  unsigned enabled;
  int chosen;
};

struct Run {
  std::vector<Choice> choices;
  std::vector<std::pair<std::string, int>>
      prints;  // what each printing step printed, and the preemptions by then
  bool deadlocked = false;
  std::vector<StuckWorker> stuck;
  int preemptions = 0;
};

// Exit status 3 is a deadlock and still gives a usable run; another unsuccessful end, or an
// account that does not parse, is a failure.
bool readRun(ProgramRun const& program, Run& run, std::string& failure) {
  run.deadlocked = program.exitStatus == 3;
  if (!program.succeeded() && !run.deadlocked) {
    failure = "race-demo-gated: " + program.howItEnded() + ": " + program.standardError;
    return false;
  }
  // Steps carry the byte count of what they printed, so the text is cut from standard output in
  // step order, past the banner: after a banner of b bytes, counts 20 and 30 give [b, b + 20) and
  // [b + 20, b + 50).
  std::size_t printedAt = std::strlen(demo_output::banner);
  GateAccount account;
  std::string badLine;
  if (!readGateAccount(program.standardError, account, badLine)) {
    failure = "not a step: " + badLine;
    return false;
  }
  for (GateStuck const& waiting : account.stuck) {
    StuckWorker stuck;
    stuck.worker = waiting.worker;
    stuck.call = waiting.call == "lock" ? CallKind::lock : CallKind::wait;
    stuck.holder = waiting.holder;
    stuck.waitsFor = waiting.waitsFor;
    run.stuck.push_back(stuck);
  }
  for (GateStep const& step : account.steps) {
    // Counted before the print is recorded, so a step that preempts and prints includes its own
    // preemption.
    run.preemptions += step.preemption ? 1 : 0;
    if (step.choice) {
      run.choices.push_back(Choice{step.enabled, step.worker});
    }
    if (step.printed != 0) {
      run.prints.emplace_back(program.standardOutput.substr(printedAt, step.printed),
                              run.preemptions);
      printedAt += step.printed;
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
    signature +=
        (signature.empty() ? "" : "; ") + std::to_string(worker.worker) +
        (worker.call == CallKind::lock ? " waits to lock, held by " + std::to_string(worker.holder)
                                       : " waits for workers " + std::to_string(worker.waitsFor));
  }
  return signature;
}

namespace {

// The schedules still to run, shared by the threads that run them. Which thread runs which
// schedule changes nothing: every schedule is run once, and what is kept of the runs is a
// set of fewest counts.
class ScheduleQueue {
 public:
  ScheduleQueue(std::string const& gated, std::size_t mostRuns)
      : gated_(gated), mostRuns_(mostRuns) {}

  void runAll() {
    std::vector<std::thread> threads;
    // hardware_concurrency may give 0, hence the floor of two.
    unsigned const count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      threads.emplace_back([this] { work(); });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  ReferenceCatalogue reference;

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // An empty list is not the end while a run is going on, since its result may add schedules.
      changed_.wait(lock, [this] {
        return !schedules_.empty() || running_ == 0 || !reference.failure.empty();
      });
      if (schedules_.empty() || !reference.failure.empty()) {
        changed_.notify_all();
        return;
      }
      // Tested with a schedule still waiting, so exactly mostRuns runs is no failure. The next
      // wait passes at once and the thread leaves above.
      if (started_ == mostRuns_) {
        reference.failure = "more than " + std::to_string(mostRuns_) + " schedules";
        continue;
      }
      std::string const schedule = schedules_.back();
      schedules_.pop_back();
      ++started_;
      ++running_;
      lock.unlock();
      Run run;
      std::string failure;
      bool const read =
          readRun(runProgram({gated_, "--schedule", schedule}, options()), run, failure);
      lock.lock();
      // Lowered under the same hold of the lock that adds the run's schedules; otherwise a waiting
      // thread could see an empty list with nothing running and leave early.
      --running_;
      if (!read) {
        reference.failure = failure;
      } else {
        keep(schedule, run);
      }
      changed_.notify_all();
    }
  }

  // What the run printed and where it stuck, and a schedule of its own for each other choice
  // it could have made where it made one by default.
  void keep(std::string const& schedule, Run const& run) {
    ++reference.runs;
    for (auto const& [block, preemptions] : run.prints) {
      keepFewest(reference.blocks, block, preemptions);
    }
    if (run.deadlocked) {
      keepFewest(reference.deadlocks, deadlockSignature(run.stuck), run.preemptions);
    }
    std::string taken;
    for (std::size_t i = 0; i < run.choices.size(); ++i) {
      // Choices inside the given schedule had their alternatives queued by an earlier run; queuing
      // them again would repeat schedules. If schedule "1" chose 1, 2, 1 with workers 1 and 2
      // enabled throughout, it adds "11" and "122".
      if (i >= schedule.size()) {
        for (int other = 1; other <= choice_rule::mostWorkers; ++other) {
          if (other != run.choices[i].chosen &&
              (run.choices[i].enabled & (1u << (other - 1))) != 0) {
            schedules_.push_back(taken + static_cast<char>('0' + other));
          }
        }
      }
      taken += static_cast<char>('0' + run.choices[i].chosen);
    }
  }

  static RunOptions options() {
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    return options;
  }

  std::string const gated_;
  std::size_t const mostRuns_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Must start with one entry, or the threads would find nothing to do and end.
  std::vector<std::string> schedules_{""};
  std::size_t started_ = 0;
  int running_ = 0;
};

}  // namespace

ReferenceCatalogue everyScheduleOnRealThreads(std::string const& gated, std::size_t mostRuns) {
  ScheduleQueue queue(gated, mostRuns);
  queue.runAll();
  return queue.reference;
}

}  // namespace explore_test_support
