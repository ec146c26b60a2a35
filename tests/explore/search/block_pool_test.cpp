// The pool of blocks that the table of states takes its slots from: blocks aligned to their
// size and apart from each other, more than a chunk holds, those given back taken again before
// the pool asks the system for more, and all of it while several threads take and give.
#include "block_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

std::size_t const manyBlocks = 1500;  // about three chunks

TEST(BlockPool, GivesBlocksAlignedToTheirSizeAndApart) {
  BlockPool pool;
  std::vector<void*> blocks(manyBlocks);
  pool.take(blocks.size(), blocks.data());
  std::set<void*> distinct(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks.size(), distinct.size()) << "a block was given twice";
  for (void* block : blocks) {
    ASSERT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % BlockPool::blockBytes)
        << "a block at " << block << " is not aligned to its size";
    std::memset(block, 0xA5, BlockPool::blockBytes);  // the whole block is the taker's
  }
  EXPECT_GE(pool.bytes(), manyBlocks * BlockPool::blockBytes);
  EXPECT_LT(pool.bytes(), 2 * manyBlocks * BlockPool::blockBytes);
}

TEST(BlockPool, TakesTheBlocksGivenBackBeforeAskingForMore) {
  BlockPool pool;
  std::vector<void*> first(manyBlocks);
  pool.take(first.size(), first.data());
  std::size_t const asked = pool.bytes();
  pool.give(first.size(), first.data());
  std::vector<void*> again(manyBlocks);
  pool.take(again.size(), again.data());
  EXPECT_EQ(asked, pool.bytes()) << "the pool asked for more while it had blocks given back";
  EXPECT_EQ(std::set<void*>(first.begin(), first.end()),
            std::set<void*>(again.begin(), again.end()));
}

// Each thread writes its own mark over the blocks it holds and finds it there when it gives
// them back: no block is held by two threads at once.
TEST(BlockPool, GivesNoBlockToTwoThreadsAtOnce) {
  BlockPool pool;
  unsigned const threads = 4;
  std::size_t const held = 100;
  std::vector<int> overwritten(threads, 0);
  std::vector<std::thread> running;
  for (unsigned thread = 0; thread < threads; ++thread) {
    running.emplace_back([&, thread] {
      std::vector<void*> blocks(held);
      for (int round = 0; round < 200; ++round) {
        pool.take(held, blocks.data());
        for (void* block : blocks) {
          std::memset(block, static_cast<int>(thread), BlockPool::blockBytes);
        }
        for (void* block : blocks) {
          auto const* bytes = static_cast<unsigned char const*>(block);
          overwritten[thread] += bytes[0] != thread || bytes[BlockPool::blockBytes - 1] != thread;
        }
        pool.give(held, blocks.data());
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  for (unsigned thread = 0; thread < threads; ++thread) {
    EXPECT_EQ(0, overwritten[thread])
        << "blocks of thread " << thread << " were written by another";
  }
  EXPECT_LE(pool.bytes(), 2 * threads * held * BlockPool::blockBytes + (std::size_t{2} << 20))
      << "the pool asked for more than the threads ever held at once";
}

}  // namespace
