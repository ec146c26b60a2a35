// The items of a batch, in several lists, claimed by the threads a block at a time as they
// go. The first blocks are large, so that a thread has many lines on their way at once; the
// last small, so that the threads end the batch at about the same time: a block is what is
// left, shared out as `perThread` blocks for each thread, kept between `least` and `most`. A
// block never runs from one list into the next, and a list added whole is one block. Cut
// beforehand, a level's blocks kept fourteen threads waiting while one cut them: a tenth of a
// second at 200 passes.
#ifndef RACE_EXPLORE_BLOCK_CLAIMS_H
#define RACE_EXPLORE_BLOCK_CLAIMS_H

#include <atomic>
#include <cstddef>
#include <vector>

class BlockClaims {
 public:
  struct Sizes {
    std::size_t least;
    std::size_t most;
    std::size_t perThread;
  };
  struct Claim {
    std::size_t list;   // in the order the lists were added
    std::size_t first;  // within the list
    std::size_t count;
  };

  BlockClaims(Sizes const& sizes, unsigned threads) : sizes_(sizes), threads_(threads) {}

  // Emptied, for the next batch; called while no thread claims.
  void clear();
  void add(std::size_t items, bool whole = false);
  std::size_t items() const { return ends_.empty() ? 0 : ends_.back(); }
  // The most threads that can have a block at once.
  unsigned threadsToShare() const;

  // The next block, if any is left. Any number of threads may claim at once.
  bool claim(Claim& claim);

 private:
  Sizes sizes_;
  unsigned threads_;
  std::vector<std::size_t> ends_;  // of each list, counted over the lists before it
  std::vector<bool> whole_;
  std::atomic<std::size_t> next_{0};
};

#endif
