#include "explorer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>

#include "simulation.h"
#include "state_set.h"

namespace {

// The branches still to explore at one number of preemptions, as a stack. Their choices lie
// end to end in one buffer: hundreds of thousands of branches, and no allocation for each.
class BranchStack {
 public:
  bool empty() const { return entries_.empty(); }

  // The start of all runs: no choices yet.
  void pushStart() { entries_.push_back(Entry{choices_.size(), Observed()}); }

  void push(Choices const& path, std::uint8_t choice, Observed const& observed) {
    entries_.push_back(Entry{choices_.size(), observed});
    choices_.insert(choices_.end(), path.begin(), path.end());
    choices_.push_back(choice);
  }

  void pop(ResumePoint& into) {
    Entry const& entry = entries_.back();
    into.choices.assign(choices_.begin() + static_cast<long>(entry.offset), choices_.end());
    into.observed = entry.observed;
    choices_.resize(entry.offset);
    entries_.pop_back();
  }

 private:
  struct Entry {
    std::size_t offset;
    Observed observed;
  };
  Choices choices_;
  std::vector<Entry> entries_;
};

struct Search {
  ExploreOptions const& options;
  Exploration& result;
  std::vector<BranchStack> pending;  // by the number of preemptions that reach them
  StateSet seen;
  std::map<std::string, CatalogueEntry, std::less<>> catalogue;
  std::vector<bool> lengths;  // lengths[n]: the string has held n characters

  void push(int preemptions, Choices const& path, int choice, Observed const& observed) {
    if (options.maxPreemptions >= 0 && preemptions > options.maxPreemptions) {
      return;
    }
    if (pending.size() <= static_cast<std::size_t>(preemptions)) {
      pending.resize(static_cast<std::size_t>(preemptions) + 1);
    }
    pending[static_cast<std::size_t>(preemptions)].push(path, static_cast<std::uint8_t>(choice),
                                                        observed);
  }
};

// One run from a branch: the simulation replays the branch's choices, then this goes on by
// default at each new point, leaving the other choice there for later, until the run ends or
// reaches a state already explored.
class BranchRun : public Chooser {
 public:
  BranchRun(Search& search, Choices& path, int preemptions)
      : search_(search), path_(path), lastNonDefault_(path.size()), preemptions_(preemptions) {}

  int choose(ChoicePoint const& point) override {
    if (search_.options.pruneSeenStates && !search_.seen.insert(point.key())) {
      return 0;
    }
    ++search_.result.states;
    int const chosen = point.defaultChoice();
    search_.push(preemptions_ + (point.switchIsFree ? 0 : 1), path_, 3 - chosen,
                 point.simulation.observed());
    path_.push_back(static_cast<std::uint8_t>(chosen));
    return chosen;
  }

  // Only new steps are observed: the replayed ones were seen by the run that first took them.
  void stepped(Step const& step) override {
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
  Choices& path_;                     // the choices made so far
  std::size_t const lastNonDefault_;  // one past it: the branch's own choice
  int preemptions_;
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
  Search search{options, result, {}, {}, {}, {}};
  search.pending.resize(1);
  search.pending[0].pushStart();
  Simulation simulation;
  ResumePoint branch;
  for (std::size_t bound = 0; bound < search.pending.size(); ++bound) {
    while (!search.pending[bound].empty()) {
      search.pending[bound].pop(branch);
      // The run's path grows from the branch's choices, which the simulation has finished
      // replaying by the time the first choice is added.
      BranchRun run(search, branch.choices, static_cast<int>(bound));
      simulation.run(run, &branch);
      result.deepestBound = static_cast<int>(bound);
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
