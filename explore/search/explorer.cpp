#include "explorer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>

#include "simulation.h"
#include "state_set.h"
#include "step_memo.h"

namespace {

// The state at a branch point, as a state key holds it.
struct BranchPoint {
  std::uint64_t progress[2] = {0, 0};
  std::uint32_t content = 0;

  StepFrom stepOf(int worker) const { return StepFrom{worker, progress[worker - 1], content}; }
};

// The branches still to explore at one number of preemptions, as a stack. Their choices lie
// end to end in one buffer: hundreds of thousands of branches, and no allocation for each.
class BranchStack {
 public:
  bool empty() const { return entries_.empty(); }

  // The start of all runs: no choices yet.
  void pushStart() { entries_.push_back(Entry{choices_.size(), Observed(), BranchPoint()}); }

  void push(Choices const& path, std::uint8_t choice, Observed const& observed,
            BranchPoint const& at) {
    entries_.push_back(Entry{choices_.size(), observed, at});
    choices_.insert(choices_.end(), path.begin(), path.end());
    choices_.push_back(choice);
  }

  void pop(ResumePoint& into, BranchPoint& at) {
    Entry const& entry = entries_.back();
    into.choices.assign(choices_.begin() + static_cast<long>(entry.offset), choices_.end());
    into.observed = entry.observed;
    at = entry.at;
    choices_.resize(entry.offset);
    entries_.pop_back();
  }

 private:
  struct Entry {
    std::size_t offset;
    Observed observed;
    BranchPoint at;
  };
  Choices choices_;
  std::vector<Entry> entries_;
};

struct Search {
  ExploreOptions const& options;
  Exploration& result;
  std::vector<BranchStack> pending;  // by the number of preemptions that reach them
  StateSet seen;
  StepMemo steps;
  std::map<std::string, CatalogueEntry, std::less<>> catalogue;
  std::vector<bool> lengths;  // lengths[n]: the string has held n characters

  void push(int preemptions, Choices const& path, int choice, Observed const& observed,
            BranchPoint const& at) {
    if (options.maxPreemptions >= 0 && preemptions > options.maxPreemptions) {
      return;
    }
    if (pending.size() <= static_cast<std::size_t>(preemptions)) {
      pending.resize(static_cast<std::size_t>(preemptions) + 1);
    }
    pending[static_cast<std::size_t>(preemptions)].push(path, static_cast<std::uint8_t>(choice),
                                                        observed, at);
  }

  // Whether the branch's first step is known to lead to a state explored already: what it
  // prints and everything after it were found then, with no more preemptions.
  bool leadsToExploredState(int worker, BranchPoint const& at) const {
    StepTo const* to = steps.find(at.stepOf(worker));
    if (to == nullptr) {
      return false;
    }
    std::uint64_t progress[2] = {at.progress[0], at.progress[1]};
    progress[worker - 1] = to->progress;
    return seen.contains(stateKey(worker, to->slept, progress[0], progress[1], to->content));
  }
};

// One run from a branch: the simulation replays the branch's choices, then this goes on by
// default at each new point, leaving the other choice there for later, until the run ends or
// reaches a state already explored.
class BranchRun : public Chooser {
 public:
  // `firstStep`: the branch's own step, taken where the replay ends.
  BranchRun(Search& search, Simulation const& simulation, Choices& path, int preemptions,
            StepFrom const& firstStep)
      : search_(search),
        simulation_(simulation),
        path_(path),
        lastNonDefault_(path.size()),
        preemptions_(preemptions),
        pendingStep_(firstStep) {}

  int choose(ChoicePoint const& point) override {
    if (search_.options.pruneSeenStates && !search_.seen.insert(point.key())) {
      return 0;
    }
    ++search_.result.states;
    int const chosen = point.defaultChoice();
    BranchPoint at;
    at.progress[0] = packedProgress(simulation_.progress(1));
    at.progress[1] = packedProgress(simulation_.progress(2));
    at.content = simulation_.contentId();
    search_.push(preemptions_ + (point.switchIsFree ? 0 : 1), path_, 3 - chosen,
                 simulation_.observed(), at);
    path_.push_back(static_cast<std::uint8_t>(chosen));
    pendingStep_ = at.stepOf(chosen);
    return chosen;
  }

  // Only new steps are observed: the replayed ones were seen by the run that first took them.
  void stepped(Step const& step) override {
    if (pendingStep_.worker == step.worker) {
      search_.steps.learn(pendingStep_,
                          StepTo{packedProgress(simulation_.progress(step.worker)),
                                 simulation_.contentId(), step.action == Action::sleep});
    }
    pendingStep_.worker = 0;
    std::size_t const length = step.contentAfter.size();
    if (length >= search_.lengths.size()) {
      search_.lengths.resize(length + 1);
    }
    search_.lengths[length] = true;
    if (step.action == Action::print &&
        search_.catalogue.find(step.printed) == search_.catalogue.end()) {
      std::string block(step.printed);
      Choices schedule(path_.begin(), path_.begin() + static_cast<long>(lastNonDefault_));
      search_.catalogue.emplace(block, CatalogueEntry{block, preemptions_, std::move(schedule)});
    }
  }

 private:
  Search& search_;
  Simulation const& simulation_;
  Choices& path_;                     // the choices made so far
  std::size_t const lastNonDefault_;  // one past it: the branch's own choice
  int preemptions_;
  StepFrom pendingStep_;  // the step about to be observed, to learn what it does
};

std::vector<CatalogueEntry> ordered(
    std::map<std::string, CatalogueEntry, std::less<>>&& catalogue) {
  std::vector<CatalogueEntry> blocks;
  for (auto& entry : catalogue) {
    blocks.push_back(std::move(entry.second));
  }
  std::sort(blocks.begin(), blocks.end(), [](CatalogueEntry const& a, CatalogueEntry const& b) {
    if (a.block.size() != b.block.size()) {
      return a.block.size() < b.block.size();
    }
    if (a.minPreemptions != b.minPreemptions) {
      return a.minPreemptions < b.minPreemptions;
    }
    return a.block < b.block;
  });
  return blocks;
}

}  // namespace

Exploration explore(ExploreOptions const& options) {
  auto const start = std::chrono::steady_clock::now();
  Exploration result;
  result.maxPreemptions = options.maxPreemptions;
  result.lengths.insert(0);
  Search search{options, result, {}, {}, {}, {}, {}};
  search.pending.resize(1);
  search.pending[0].pushStart();
  Simulation simulation;
  ResumePoint branch;
  BranchPoint at;
  for (std::size_t bound = 0; bound < search.pending.size(); ++bound) {
    while (!search.pending[bound].empty()) {
      search.pending[bound].pop(branch, at);
      int const worker = branch.choices.empty() ? 0 : branch.choices.back();
      if (worker != 0 && options.pruneSeenStates && options.spareKnownBranches &&
          search.leadsToExploredState(worker, at)) {
        ++result.branchesSpared;
        continue;
      }
      // The run's path grows from the branch's choices, which the simulation has finished
      // replaying by the time the first choice is added.
      BranchRun run(search, simulation, branch.choices, static_cast<int>(bound),
                    worker != 0 ? at.stepOf(worker) : StepFrom());
      simulation.run(run, &branch);
      if (++result.runs % 4096 == 0 && options.onProgress) {
        options.onProgress(ExploreProgress{result.runs, result.states, static_cast<int>(bound)});
      }
    }
  }
  for (std::size_t length = 0; length < search.lengths.size(); ++length) {
    if (search.lengths[length]) {
      result.lengths.insert(length);
    }
  }
  result.blocks = ordered(std::move(search.catalogue));
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

bool isCatalogued(Exploration const& exploration, std::string const& block) {
  return std::any_of(exploration.blocks.begin(), exploration.blocks.end(),
                     [&](CatalogueEntry const& entry) { return entry.block == block; });
}
