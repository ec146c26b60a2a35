#include "replay.h"

#include "demo_output.h"
#include "simulation.h"

namespace {

std::string characters(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " character" : " characters");
}

}  // namespace

class TraceRecorder::Explainer {
 public:
  explicit Explainer(Replay& replay) : replay_(replay) {}

  void choiceMade(bool preemption) {
    nextIsPreemption_ = preemption;
    nextIsChoice_ = true;
    ++replay_.choicePoints;
    replay_.preemptions += preemption ? 1 : 0;
  }

  void stepped(Step const& step) {
    TraceStep entry;
    entry.number = static_cast<int>(replay_.trace.size()) + 1;
    entry.worker = step.worker;
    entry.action = step.action;
    entry.lengthBefore = step.contentBefore.size();
    entry.lengthAfter = step.contentAfter.size();
    entry.content = std::string(step.contentAfter);
    entry.preemption = nextIsPreemption_;
    entry.choice = nextIsChoice_;
    nextIsPreemption_ = nextIsChoice_ = false;
    explain(step, entry);
    for (int worker = 0; worker < 2; ++worker) {
      Seen const& seen = seen_[worker];
      entry.readings[worker] = Reading{seen.readOnce, seen.reading, seen.readAt != changes_};
    }
    replay_.trace.push_back(std::move(entry));
  }

 private:
  struct Seen {
    std::size_t reading = 0;  // the length this worker last read
    bool readOnce = false;
    bool readSinceChange = false;
    unsigned readAt = 0;  // how many changes the string had had by then
    std::string printed;  // what this worker last printed
  };

  void explain(Step const& step, TraceStep& entry) {
    Seen& mine = seen_[step.worker - 1];
    int const other = 3 - step.worker;
    switch (step.action) {
      case Action::sleep:
        entry.operation = Operation::sleep;
        entry.note = "sleeps 10 ms and gives way";
        break;
      case Action::read:
        entry.operation = mine.readOnce ? Operation::read : Operation::checkEmpty;
        if (!mine.readOnce && entry.lengthBefore != 0) {
          entry.note = "finds the string not empty and keeps what worker " + std::to_string(other) +
                       " started";
        }
        mine.readOnce = true;
        mine.reading = entry.lengthBefore;
        mine.readSinceChange = true;
        mine.readAt = changes_;
        break;
      case Action::append:
        entry.operation = Operation::append;
        entry.text = std::string(step.contentAfter.substr(step.contentBefore.size()));
        if (mine.reading != entry.lengthBefore) {
          entry.actsOnStaleReading = true;
          entry.note = "stale reading: it read " + std::to_string(mine.reading) + ", but worker " +
                       std::to_string(other) + " changed the string to " +
                       std::to_string(entry.lengthBefore) + " in between";
        }
        changed(mine);
        break;
      case Action::replace:
        entry.text = std::string(step.contentAfter);
        entry.fills = mine.readSinceChange && mine.reading == 0;
        entry.operation = entry.fills ? Operation::fill : Operation::reset;
        explainReplace(step, mine, other, entry);
        changed(mine);
        break;
      case Action::print:
        entry.operation = Operation::print;
        entry.text = std::string(step.printed);
        explainPrint(step, mine, other, entry);
        mine.printed = entry.text;
        lastPrint_ = entry.text;
        lastPrinter_ = step.worker;
        changedSincePrint_ = false;
        break;
      case Action::none:
        break;
    }
  }

  void explainReplace(Step const& step, Seen const& mine, int other, TraceStep& entry) {
    std::string_view const before = step.contentBefore;
    if (before.empty()) {
      return;
    }
    // Whatever the string held beyond the last print is gone now.
    std::string_view lost = before;
    if (!lastPrint_.empty() && before.substr(0, lastPrint_.size()) == lastPrint_) {
      lost = before.substr(lastPrint_.size());
    }
    if (mine.readSinceChange && mine.reading == 0) {
      entry.actsOnStaleReading = true;
      entry.note = "stale reading: it found the string empty, but worker " + std::to_string(other) +
                   " filled it in between";
    }
    entry.lost = std::string(lost);
    if (!lost.empty()) {
      entry.note += std::string(entry.note.empty() ? "" : "; ") +
                    "work lost: " + characters(lost.size()) + " never printed (" +
                    demo_output::abbreviate(std::string(lost)) + ")";
    }
  }

  void explainPrint(Step const& step, Seen const& mine, int other, TraceStep& entry) {
    if (!changedSincePrint_ && lastPrinter_ == other && lastPrint_ == step.printed) {
      entry.duplicate = true;
      entry.note = "duplicate: worker " + std::to_string(other) + " printed this same block";
    } else if (mine.reading != entry.lengthBefore) {
      entry.actsOnStaleReading = true;
      entry.note = "stale reading: it read " + std::to_string(mine.reading) + ", but worker " +
                   std::to_string(other) + " reset the string in between, to what is " +
                   characters(entry.lengthBefore) + " now";
    }
  }

  void changed(Seen& mine) {
    mine.readSinceChange = false;
    changedSincePrint_ = true;
    ++changes_;
  }

  Replay& replay_;
  bool nextIsPreemption_ = false;
  bool nextIsChoice_ = false;
  Seen seen_[2];
  unsigned changes_ = 0;  // appends and replaces so far
  std::string lastPrint_;
  int lastPrinter_ = 0;
  bool changedSincePrint_ = true;
};

namespace {

// What each worker does next, after each step and before the first: its next step in the
// trace, if it has one.
void noteNextSteps(Replay& replay) {
  Operation next[2] = {Operation::done, Operation::done};
  for (auto step = replay.trace.rbegin(); step != replay.trace.rend(); ++step) {
    step->next[0] = next[0];
    step->next[1] = next[1];
    next[step->worker - 1] = step->operation;
  }
  replay.first[0] = next[0];
  replay.first[1] = next[1];
}

// Follows the schedule, then the defaults.
class ReplayRun : public Chooser {
 public:
  ReplayRun(Choices const& schedule, TraceRecorder& recorder)
      : schedule_(schedule), recorder_(recorder) {}

  int choose(ChoicePoint const& point) override {
    int const chosen = made_ < schedule_.size() ? schedule_[made_] : point.defaultChoice();
    ++made_;
    recorder_.choiceMade(isPreemption(point, chosen));
    return chosen;
  }

  void stepped(Step const& step) override { recorder_.stepped(step); }

 private:
  Choices const& schedule_;
  TraceRecorder& recorder_;
  std::size_t made_ = 0;
};

}  // namespace

TraceRecorder::TraceRecorder(Replay& replay) : replay_(replay), explainer_(new Explainer(replay)) {}

TraceRecorder::~TraceRecorder() = default;

void TraceRecorder::choiceMade(bool preemption) { explainer_->choiceMade(preemption); }

void TraceRecorder::stepped(Step const& step) { explainer_->stepped(step); }

void TraceRecorder::finish(Choices const& schedule, std::string output) {
  replay_.schedule = schedule;
  replay_.output = std::move(output);
  noteNextSteps(replay_);
}

Replay replay(Choices const& schedule) {
  Replay result;
  TraceRecorder recorder(result);
  ReplayRun run(schedule, recorder);
  // One simulation for each thread, made once: making one maps two fiber stacks and asks the
  // system for the thread's own stack, which costs more than the replay itself.
  thread_local Simulation simulation;
  simulation.run(run);
  recorder.finish(schedule, simulation.output());
  return result;
}

bool fitsTheRun(std::size_t scheduleLength, Replay const& run, std::string& error) {
  if (scheduleLength > run.choicePoints) {
    error = "the schedule has " + std::to_string(scheduleLength) +
            " choices, but the run offers only " + std::to_string(run.choicePoints);
    return false;
  }
  return true;
}

bool replayWritten(std::string const& written, Replay& result, std::string& error) {
  Choices schedule;
  std::size_t length = 0;
  if (!parseSchedule(written, schedule, error, length)) {
    return false;
  }
  result = replay(schedule);
  result.written = written;
  return fitsTheRun(length, result, error);
}

std::string actionName(TraceStep const& step) {
  switch (step.action) {
    case Action::sleep:
      return "sleep";
    case Action::read:
      return "read";
    case Action::append:
      return "append";
    case Action::replace:
      return step.fills ? "fill" : "reset";
    case Action::print:
      return "print";
    case Action::none:
      break;
  }
  return "none";
}
