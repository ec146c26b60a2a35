#include "explorer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>

#include "simulation.h"

namespace {

struct Search {
  ExploreOptions const& options;
  Exploration& result;
  std::vector<std::vector<Choices>> pending;  // branches still to explore, by preemptions
  std::unordered_set<StateKey, StateKeyHash> seen;
  std::map<std::string, CatalogueEntry> catalogue;

  void push(int preemptions, Choices branch) {
    if (options.maxPreemptions >= 0 && preemptions > options.maxPreemptions) {
      return;
    }
    if (pending.size() <= static_cast<std::size_t>(preemptions)) {
      pending.resize(static_cast<std::size_t>(preemptions) + 1);
    }
    pending[static_cast<std::size_t>(preemptions)].push_back(std::move(branch));
  }
};

// One run: replays `prefix`, then goes on by default at each new point, leaving the other
// choice there for later, until the run ends or reaches a state already explored.
class BranchRun : public Chooser {
 public:
  BranchRun(Search& search, Choices const& prefix, int preemptions)
      : search_(search), prefix_(prefix), preemptions_(preemptions), fresh_(prefix.empty()) {}

  int choose(ChoicePoint const& point) override {
    std::size_t const made = log_.all().size();
    if (made < prefix_.size()) {
      int const chosen = prefix_[made];
      log_.add(point, chosen);
      fresh_ = made + 1 == prefix_.size();
      return chosen;
    }
    if (search_.options.pruneSeenStates) {
      if (!search_.seen.insert(point.key()).second) {
        return 0;
      }
    }
    ++search_.result.states;
    int const chosen = point.defaultChoice();
    Choices branch = log_.all();
    branch.push_back(static_cast<std::uint8_t>(3 - chosen));
    search_.push(preemptions_ + (point.switchIsFree ? 0 : 1), std::move(branch));
    log_.add(point, chosen);
    return chosen;
  }

  // Steps before the end of the prefix were explored by the run that first took them.
  void stepped(Step const& step) override {
    if (!fresh_) {
      return;
    }
    search_.result.lengths.insert(step.contentAfter.size());
    if (step.action == Action::print) {
      std::string block(step.printed);
      if (search_.catalogue.count(block) == 0) {
        search_.catalogue.emplace(block, CatalogueEntry{block, preemptions_, log_.schedule()});
      }
    }
  }

 private:
  Search& search_;
  Choices const& prefix_;
  int preemptions_;
  bool fresh_;
  ChoiceLog log_;
};

std::vector<CatalogueEntry> ordered(std::map<std::string, CatalogueEntry>&& catalogue) {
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
  Search search{options, result, {}, {}, {}};
  search.push(0, Choices());
  Simulation simulation;
  for (std::size_t bound = 0; bound < search.pending.size(); ++bound) {
    while (!search.pending[bound].empty()) {
      Choices const prefix = std::move(search.pending[bound].back());
      search.pending[bound].pop_back();
      BranchRun run(search, prefix, static_cast<int>(bound));
      simulation.run(run);
      result.deepestBound = static_cast<int>(bound);
      if (++result.runs % 4096 == 0 && options.onProgress) {
        options.onProgress(ExploreProgress{result.runs, result.states, static_cast<int>(bound)});
      }
    }
  }
  result.blocks = ordered(std::move(search.catalogue));
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}
