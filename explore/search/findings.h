// What one thread of the search finds on its way: each block printed and each deadlock
// reached, with the best way found to it, the pieces of text put in, the contents met and the
// steps made. The threads' findings are merged when the search ends, and the catalogue is
// read from them: "best" is by an order that does not hang on which thread found what.
#ifndef RACE_EXPLORE_FINDINGS_H
#define RACE_EXPLORE_FINDINGS_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "explore/model/crash.h"
#include "explore/model/deadlock.h"
#include "explore/model/endless.h"
#include "explore/model/pieces.h"
#include "explore/search/explorer.h"
#include "explore/simulation/world.h"

namespace race_search {

// Where a block was printed or a deadlock reached: fewest preemptions, then choices, then
// the least digest of those choices; along one way the digest is the same, and `depth`
// counts the steps since its last choice.
struct Witness {
  int preemptions;
  std::uint32_t choices;
  std::uint64_t digest;
  std::uint32_t depth;
  std::uint64_t state;  // the key of the state the step was made from, or of the deadlock
  std::uint8_t worker;  // the worker that made the step; 0 for a deadlock
  bool choice;          // the step was a choice
  bool operator<(Witness const& other) const {
    return std::tie(preemptions, choices, digest, depth, worker) <
           std::tie(other.preemptions, other.choices, other.digest, other.depth, other.worker);
  }
};

class Findings {
 public:
  void printed(std::uint32_t text, Witness const& witness);  // the text's number + 1
  void deadlock(std::vector<race_model::StuckWorker> stuck, Witness const& witness);
  void crash(race_model::CrashedWorker const& crash, Witness const& witness);
  void endless(race_model::EndlessRun const& run, Witness const& witness);
  void piece(race_model::PieceSeen const& piece) { pieces_.insert(piece); }
  void world(race_simulation::World const& world);
  void stepMade() { ++stepsRun_; }
  void stepLearned() { ++stepsFromMemo_; }
  std::size_t steps() const { return stepsRun_ + stepsFromMemo_; }

  void merge(Findings const& other);
  // The catalogue into `result`: blocks, deadlocks, lengths, pieces, counts; each witness's
  // schedule from `scheduleOf`.
  void catalogue(race_simulation::ProgramTables const& tables,
                 std::function<race_model::Choices(Witness const&)> const& scheduleOf,
                 Exploration& result) const;

 private:
  using DeadlockPlace = std::vector<std::tuple<int, int, std::string>>;  // who waits where for what

  std::size_t stepsRun_ = 0;
  std::size_t stepsFromMemo_ = 0;
  int workers_ = 0;
  // By the text's number + 1, looked at on every step that prints: a map's search there
  // cost a twentieth of a search with three workers.
  std::vector<std::optional<Witness>> printed_;
  std::map<DeadlockPlace, std::pair<Witness, std::vector<race_model::StuckWorker>>> deadlocks_;
  std::map<race_model::CrashedWorker, Witness> crashes_;
  std::map<race_model::EndlessRun, Witness> endless_;
  std::set<race_model::PieceSeen> pieces_;
  std::vector<bool> contentsSeen_;
};

}  // namespace race_search

#endif
