// What one worker's step does, learned from the steps the exploration has observed. A step
// depends only on the worker's own progress and the string's content — the very assumption
// that lets explored states be pruned — so a step seen once is known for good. The explorer
// uses it to tell, before replaying a branch, that the branch's first step leads to a state
// already explored, and then spares the replay.
#ifndef RACE_EXPLORE_STEP_MEMO_H
#define RACE_EXPLORE_STEP_MEMO_H

#include <cstdint>
#include <unordered_map>

struct StepFrom {
  int worker = 0;              // 0: none
  std::uint64_t progress = 0;  // packedProgress() of the worker
  std::uint32_t content = 0;   // the string's interned content
};

struct StepTo {
  std::uint64_t progress = 0;
  std::uint32_t content = 0;
  bool slept = false;
};

class StepMemo {
 public:
  void learn(StepFrom const& from, StepTo const& to) { steps_.emplace(key(from), to); }

  StepTo const* find(StepFrom const& from) const {
    auto const found = steps_.find(key(from));
    return found == steps_.end() ? nullptr : &found->second;
  }

 private:
  struct Key {
    std::uint64_t progress;
    std::uint64_t workerAndContent;
    bool operator==(Key const& other) const {
      return progress == other.progress && workerAndContent == other.workerAndContent;
    }
  };
  struct KeyHash {
    std::size_t operator()(Key const& key) const {
      std::uint64_t const h =
          (key.progress ^ key.workerAndContent * 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
      return static_cast<std::size_t>(h ^ h >> 31);
    }
  };
  static Key key(StepFrom const& from) {
    return Key{from.progress,
               static_cast<std::uint64_t>(from.worker) << 32 | std::uint64_t{from.content}};
  }

  std::unordered_map<Key, StepTo, KeyHash> steps_;
};

#endif
