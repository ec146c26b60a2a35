#include "explorer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

#include "choice_rule.h"
#include "progress_table.h"
#include "simulation.h"
#include "state_set.h"
#include "step_memo.h"

namespace {

// A choice point as the search holds it: who made the last step and whether giving way is
// free, each worker's progress and the string's content. In one word, it is a state's key.
struct Point {
  std::uint16_t progress[2] = {0, 0};  // numbered by the search's ProgressTable
  std::uint32_t content = 0;
  int lastWorker = 0;
  bool switchIsFree = true;

  StepFrom stepOf(int worker) const { return StepFrom{worker, progress[worker - 1], content}; }
  int defaultChoice() const { return choice_rule::defaultChoice(lastWorker, switchIsFree); }
  std::uint64_t key() const {
    if (content >> 24 != 0) {
      throw std::length_error("too many contents of the string to number");
    }
    return std::uint64_t{1} << 63 | std::uint64_t{switchIsFree} << 62 |
           static_cast<std::uint64_t>(lastWorker) << 60 | std::uint64_t{progress[0]} << 40 |
           std::uint64_t{progress[1]} << 24 | content;
  }
};

// The choices that lead to each visited choice point, as a tree: a node for each point, with
// the choice made at its parent to reach it. Hundreds of thousands of paths share their
// prefixes here instead of each being copied.
class PathTree {
 public:
  static const std::uint32_t root = 0;

  PathTree() : nodes_(1, Node{root, 0, true}) {}
  std::uint32_t add(std::uint32_t parent, int choice, bool isDefault) {
    nodes_.push_back(Node{parent, static_cast<std::uint8_t>(choice), isDefault});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  // The choices from the start to `node`, then `choice`.
  Choices path(std::uint32_t node, int choice) const {
    Choices choices = path(node);
    choices.push_back(static_cast<std::uint8_t>(choice));
    return choices;
  }
  Choices path(std::uint32_t node) const {
    Choices choices;
    for (; node != root; node = nodes_[node].parent) {
      choices.push_back(nodes_[node].choice);
    }
    std::reverse(choices.begin(), choices.end());
    return choices;
  }
  // The path to `node` less its trailing default choices, which a replay makes by itself.
  Choices schedule(std::uint32_t node) const {
    while (node != root && nodes_[node].isDefault) {
      node = nodes_[node].parent;
    }
    return path(node);
  }

 private:
  struct Node {
    std::uint32_t parent;
    std::uint8_t choice;  // made at the parent to reach this point
    bool isDefault;
  };
  std::vector<Node> nodes_;
};

// A choice still to be explored: `choice` made at the point that `node` reached.
struct Branch {
  std::uint32_t node;
  int choice;
  Point at;
};

struct Search {
  ExploreOptions const& options;
  Exploration& result;
  Simulation simulation;
  std::vector<std::vector<Branch>> pending;  // by the number of preemptions that reach them
  PathTree paths;
  ProgressTable progress;
  StateSet seen;
  StepMemo steps;
  std::map<std::string, CatalogueEntry, std::less<>> catalogue;
  std::vector<bool> printed;  // printed[c]: content c has been printed, so it is catalogued
  std::vector<bool> lengths;  // lengths[n]: the string has held n characters

  Search(ExploreOptions const& searchOptions, Exploration& exploration)
      : options(searchOptions), result(exploration) {}

  bool takesKnownSteps() const { return options.pruneSeenStates && options.takeKnownSteps; }

  // The simulation's view of a point, to take a run up from it.
  Observed observed(Point const& point) const {
    Observed made;
    made.workers[0] = unpackedProgress(progress.packed(point.progress[0]));
    made.workers[1] = unpackedProgress(progress.packed(point.progress[1]));
    made.lastWorker = point.lastWorker;
    made.lastWasSleep = point.lastWorker != 0 && point.switchIsFree;
    return made;
  }

  std::uint16_t progressOf(int worker) {
    return progress.idOf(packedProgress(simulation.progress(worker)));
  }

  void push(int preemptions, Branch const& branch) {
    if (options.maxPreemptions >= 0 && preemptions > options.maxPreemptions) {
      return;
    }
    if (pending.size() <= static_cast<std::size_t>(preemptions)) {
      pending.resize(static_cast<std::size_t>(preemptions) + 1);
    }
    pending[static_cast<std::size_t>(preemptions)].push_back(branch);
  }

  // A new choice point on the way, which `node` reached: false if it was explored already.
  // Otherwise it is counted, and the choice that the default does not make is left for later.
  bool reach(Point const& point, std::uint32_t node, int bound) {
    if (options.pruneSeenStates && !seen.insert(point.key())) {
      return false;
    }
    ++result.states;
    int const other = 3 - point.defaultChoice();
    push(bound + (point.switchIsFree ? 0 : 1), Branch{node, other, point});
    return true;
  }

  void sawLength(std::size_t length) {
    if (length >= lengths.size()) {
      lengths.resize(length + 1);
    }
    lengths[length] = true;
  }

  // Content `content` printed by a step made with `preemptions` on the path through `node`.
  void sawPrint(std::uint32_t content, std::uint32_t node, int preemptions) {
    if (content >= printed.size()) {
      printed.resize(content + 1);
    }
    if (!printed[content]) {
      printed[content] = true;
      std::string const& text = simulation.content(content);
      catalogue.emplace(text, CatalogueEntry{text, preemptions, paths.schedule(node)});
    }
  }

  void explore(Branch const& branch, int bound);
  void advance(Branch branch, int bound);
  void run(Branch const& branch, int bound);
};

// A run from a branch on the simulation: it replays the branch's choices, then goes on by
// default at each new point, leaving the other choice there for later, until the run ends or
// reaches a state already explored. Each step it sees is learned.
class BranchRun : public Chooser {
 public:
  BranchRun(Search& search, Branch const& branch, int bound)
      : search_(search), simulation_(search.simulation), bound_(bound), at_(branch.at) {
    node_ = branch.choice == 0 ? PathTree::root
                               : search.paths.add(branch.node, branch.choice,
                                                  branch.choice == branch.at.defaultChoice());
  }

  int choose(ChoicePoint const& point) override {
    Point here;
    here.progress[0] = search_.progressOf(1);
    here.progress[1] = search_.progressOf(2);
    here.content = simulation_.contentId();
    here.lastWorker = point.lastWorker;
    here.switchIsFree = point.switchIsFree;
    if (!search_.reach(here, node_, bound_)) {
      return 0;
    }
    int const chosen = here.defaultChoice();
    node_ = search_.paths.add(node_, chosen, true);
    at_ = here;
    return chosen;
  }

  void stepped(Step const& step) override {
    StepFrom const from = at_.stepOf(step.worker);
    std::uint16_t const progress = search_.progressOf(step.worker);
    std::uint32_t const content = simulation_.contentId();
    search_.steps.learn(from, StepTo{progress, step.action == Action::sleep,
                                     step.action == Action::print, content});
    last_[step.worker - 1] = from;
    at_.progress[step.worker - 1] = progress;
    at_.content = content;
    search_.sawLength(step.contentAfter.size());
    if (step.action == Action::print) {
      search_.sawPrint(content, node_, bound_);  // a print prints the content it leaves
    }
  }

  void finished(int worker) override {
    search_.steps.ended(last_[worker - 1], search_.progressOf(worker));
  }

 private:
  Search& search_;
  Simulation& simulation_;
  int bound_;
  Point at_;            // where the workers and the string stand now
  std::uint32_t node_;  // the choice point last reached
  StepFrom last_[2];    // each worker's last step
};

void Search::run(Branch const& branch, int bound) {
  ResumePoint from;
  if (branch.choice != 0) {
    from.choices = paths.path(branch.node, branch.choice);
    from.observed = observed(branch.at);
  }
  BranchRun run(*this, branch, bound);
  simulation.run(run, branch.choice != 0 ? &from : nullptr);
  ++result.runs;
}

// Follows a branch with the steps the memo knows, exactly as a run would make them, until it
// reaches an explored state, the end, or a step nobody has made yet: from there it runs. A run
// can only take up a branch at a choice point, so where that step comes once one worker has
// ended, the run starts at the last choice point and makes the steps since then again.
void Search::advance(Branch branch, int bound) {
  Branch lastChoice = branch;
  std::uint32_t node = branch.node;
  Point at = branch.at;
  int choice = branch.choice;
  for (bool choicePoint = true;;) {
    StepTo const* to = steps.find(at.stepOf(choice));
    if (to == nullptr) {
      run(choicePoint ? Branch{node, choice, at} : lastChoice, bound);
      return;
    }
    ++result.stepsFromMemo;
    if (choicePoint) {
      lastChoice = Branch{node, choice, at};
      node = paths.add(node, choice, choice == at.defaultChoice());
    }
    at.progress[choice - 1] = to->progress;
    at.content = to->content;
    at.lastWorker = choice;
    at.switchIsFree = to->slept;
    std::string const& content = simulation.content(to->content);
    sawLength(content.size());
    if (to->printed) {
      sawPrint(to->content, node, bound);
    }
    bool const alive[2] = {!progress.done(at.progress[0]), !progress.done(at.progress[1])};
    choicePoint = alive[0] && alive[1];
    if (choicePoint) {
      if (!reach(at, node, bound)) {
        return;
      }
      choice = at.defaultChoice();
    } else if (alive[0] || alive[1]) {
      choice = alive[0] ? 1 : 2;  // the other has ended: no choice is left to make
    } else {
      return;
    }
  }
}

void Search::explore(Branch const& branch, int bound) {
  if (branch.choice != 0 && takesKnownSteps()) {
    advance(branch, bound);
  } else {
    run(branch, bound);
  }
}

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
  Search search(options, result);
  search.pending.resize(1);
  search.pending[0].push_back(Branch{PathTree::root, 0, Point()});
  std::size_t branches = 0;
  for (std::size_t bound = 0; bound < search.pending.size(); ++bound) {
    while (!search.pending[bound].empty()) {
      Branch const branch = search.pending[bound].back();
      search.pending[bound].pop_back();
      search.explore(branch, static_cast<int>(bound));
      if (options.onProgress && ++branches % 4096 == 0) {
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
