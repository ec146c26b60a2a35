/*
 * Keeps the least Witness for each distinct outcome, then turns what was kept into the sorted
 * lists of an Exploration. The recording calls and merge() share one rule, to replace a witness
 * only by a strictly lesser one, so the order of calls matters only between witnesses that compare
 * equal. Nothing here locks: a Findings may be written by one thread at a time, and merge() has to
 * wait until the other's thread has finished with it. catalogue() comes last, since it reads the
 * totals and changes nothing here.
 */
#include "explore/search/findings.h"

#include <algorithm>

using race_model::Choices;
using race_model::CrashedWorker;
using race_model::EndlessRun;
using race_model::namedPieces;
using race_model::StuckWorker;
using race_simulation::ProgramTables;
using race_simulation::World;

namespace race_search {

namespace {

// The way to what was found, kept alone or beside what a learner is told of it.
Witness const& wayOf(Witness const& witness) { return witness; }
template <class Told>
Witness const& wayOf(std::pair<Witness, Told> const& found) {
  return found.first;
}

// An equal witness leaves the earlier one in place. Preemptions weigh first: a way with 1
// preemption and 9 choices replaces one with 2 preemptions and 3 choices.
template <class Key, class Found>
void keepBest(std::map<Key, Found>& best, Key const& key, Found const& found) {
  auto const known = best.find(key);
  if (known == best.end()) {
    best.emplace(key, found);
  } else if (wayOf(found) < wayOf(known->second)) {
    known->second = found;
  }
}

// Outcomes listed by their fewest preemptions, and otherwise as their keys order them.
template <class Entry>
void byPreemptions(std::vector<Entry>& entries) {
  // Entries arrive in the order of their map's keys; a stable sort keeps that order among equal
  // preemptions, which a plain sort could lose.
  std::stable_sort(entries.begin(), entries.end(), [](Entry const& a, Entry const& b) {
    return a.minPreemptions < b.minPreemptions;
  });
}

}  // namespace

void Findings::printed(std::uint32_t text, Witness const& witness) {
  // The table grows to the highest index met: 5 on a table of 3 slots makes it 6, the new ones
  // empty.
  if (text >= printed_.size()) {
    printed_.resize(text + 1);
  }
  if (!printed_[text] || witness < *printed_[text]) {
    printed_[text] = witness;
  }
}

void Findings::deadlock(std::vector<StuckWorker> stuck, Witness const& witness) {
  // The key is copied out of `stuck` before the list itself is moved into the entry below.
  DeadlockPlace where;
  for (StuckWorker const& worker : stuck) {
    where.emplace_back(worker.worker, worker.line, worker.waitingFor);
  }
  keepBest(deadlocks_, where, std::make_pair(witness, std::move(stuck)));
}

void Findings::crash(CrashedWorker const& crash, Witness const& witness) {
  keepBest(crashes_, crash, witness);
}

void Findings::endless(EndlessRun const& run, Witness const& witness) {
  keepBest(endless_, run, witness);
}

void Findings::world(World const& world) {
  if (world.content >= contentsSeen_.size()) {
    contentsSeen_.resize(world.content + 1);
  }
  contentsSeen_[world.content] = true;
  workers_ = std::max(workers_, static_cast<int>(world.started));
}

// Step counts are added up, so merging the same findings twice would count their steps twice.
void Findings::merge(Findings const& other) {
  stepsRun_ += other.stepsRun_;
  stepsFromMemo_ += other.stepsFromMemo_;
  workers_ = std::max(workers_, other.workers_);
  for (std::uint32_t text = 0; text < other.printed_.size(); ++text) {
    if (other.printed_[text]) {
      printed(text, *other.printed_[text]);
    }
  }
  for (auto const& [where, found] : other.deadlocks_) {
    keepBest(deadlocks_, where, found);
  }
  for (auto const& [crash, found] : other.crashes_) {
    keepBest(crashes_, crash, found);
  }
  for (auto const& [run, found] : other.endless_) {
    keepBest(endless_, run, found);
  }
  pieces_.insert(other.pieces_.begin(), other.pieces_.end());
  // Widened first and never shrunk, so that each index of the other's contents exists here.
  contentsSeen_.resize(std::max(contentsSeen_.size(), other.contentsSeen_.size()));
  for (std::size_t content = 0; content < other.contentsSeen_.size(); ++content) {
    contentsSeen_[content] = contentsSeen_[content] || other.contentsSeen_[content];
  }
}

void Findings::catalogue(ProgramTables const& tables,
                         std::function<Choices(Witness const&)> const& scheduleOf,
                         Exploration& result) const {
  result.stepsRun = stepsRun_;
  result.stepsFromMemo = stepsFromMemo_;
  result.workers = workers_;
  for (std::uint32_t content = 0; content < contentsSeen_.size(); ++content) {
    if (contentsSeen_[content]) {
      // Contents of equal size give one length: "ab" and "cd" both insert 2.
      result.lengths.insert(tables.texts.bytes(content).size());
    }
  }
  for (std::uint32_t text = 0; text < printed_.size(); ++text) {
    // The index is one above the text's number: slot 6 holds the witness of text 5.
    if (std::optional<Witness> const& witness = printed_[text]) {
      result.blocks.push_back(
          CatalogueEntry{tables.texts.bytes(text - 1), witness->preemptions, scheduleOf(*witness)});
    }
  }
  std::sort(result.blocks.begin(), result.blocks.end(),
            [](CatalogueEntry const& a, CatalogueEntry const& b) {
              return std::make_tuple(a.block.size(), a.minPreemptions, a.block) <
                     std::make_tuple(b.block.size(), b.minPreemptions, b.block);
            });
  for (auto const& [where, found] : deadlocks_) {
    result.deadlocks.push_back(
        DeadlockEntry{found.second, found.first.preemptions, scheduleOf(found.first)});
  }
  byPreemptions(result.deadlocks);
  for (auto const& [crash, witness] : crashes_) {
    result.crashes.push_back(CrashEntry{crash, witness.preemptions, scheduleOf(witness)});
  }
  byPreemptions(result.crashes);
  for (auto const& [run, witness] : endless_) {
    result.endless.push_back(EndlessEntry{run, witness.preemptions, scheduleOf(witness)});
  }
  byPreemptions(result.endless);
  result.pieces = namedPieces(pieces_);
}

}  // namespace race_search
