// Each worker progress the search has met (packedProgress()), by a small number of its own:
// a few hundred occur, so that a state fits in one word and a step's key in another.
#ifndef RACE_EXPLORE_PROGRESS_TABLE_H
#define RACE_EXPLORE_PROGRESS_TABLE_H

#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "simulation.h"

class ProgressTable {
 public:
  std::uint16_t idOf(std::uint64_t packed) {
    auto const found = ids_.find(packed);
    if (found != ids_.end()) {
      return found->second;
    }
    if (packed_.size() > 0xFFFF) {
      throw std::length_error("too many kinds of progress to number");
    }
    auto const id = static_cast<std::uint16_t>(packed_.size());
    ids_.emplace(packed, id);
    packed_.push_back(packed);
    done_.push_back(packedDone(packed));
    return id;
  }
  std::uint64_t packed(std::uint16_t id) const { return packed_[id]; }
  bool done(std::uint16_t id) const { return done_[id]; }

 private:
  std::unordered_map<std::uint64_t, std::uint16_t> ids_;
  std::vector<std::uint64_t> packed_;
  std::vector<bool> done_;
};

#endif
