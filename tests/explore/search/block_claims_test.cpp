// A batch's blocks as threads claim them: every item of every list claimed once and only
// once, each piece of a block within its list, every block whole but the last, and as many
// threads asked to share it as it has blocks for.
#include "explore/search/threads/block_claims.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

using race_search::BlockClaims;

namespace {

// Lists of items are laid end to end in a BlockClaims, blocks are claimed until none is left, and
// each block is mapped back to its lists to count how often every item was taken. One claimer
// shows the exact sequence of blocks, while eight at once show that no item is lost or shared.
// Each test adds all its lists before the first claim, and a further test reuses the object after
// clear().
const std::size_t blockSize = 8;

struct Lists {
  std::string name;
  std::vector<std::size_t> items;
  unsigned threads;
  // The smaller of threads and the number of blocks, a short last one included: 1+1+20+7 = 29
  // items make 4 blocks of at most 8, so 4 of 15 threads.
  unsigned threadsToShare;
};

void PrintTo(Lists const& lists, std::ostream* out) { *out << lists.name; }

void addLists(BlockClaims& claims, std::vector<std::size_t> const& items) {
  for (std::size_t size : items) {
    claims.add(size);
  }
}

// How often each item of each list was taken, the blocks' pieces checked on the way.
std::vector<std::vector<int>> takenItems(BlockClaims const& claims,
                                         std::vector<std::size_t> const& items,
                                         std::vector<BlockClaims::Block> const& blocks) {
  std::vector<std::vector<int>> taken;
  for (std::size_t size : items) {
    // An empty list still gets its row, so that row numbers stay the list numbers that inPieces
    // reports.
    taken.emplace_back(size, 0);
  }
  for (BlockClaims::Block const& block : blocks) {
    std::size_t inPieces = 0;
    // With lists of 1, 1, 20 and 7, the block from 0 to 8 comes as one item of list 0, one of list
    // 1 and the first six of list 2. A failed ASSERT leaves only this lambda, before it can index
    // outside the counts.
    claims.inPieces(block, [&](std::size_t list, std::size_t first, std::size_t count) {
      ASSERT_LT(list, items.size());
      ASSERT_GT(count, 0u) << "an empty piece of list " << list;
      ASSERT_LE(first + count, items[list])
          << "a piece of " << count << " from item " << first << " runs out of list " << list;
      for (std::size_t item = first; item < first + count; ++item) {
        ++taken[list][item];
      }
      inPieces += count;
    });
    EXPECT_EQ(block.end - block.first, inPieces) << "the pieces of a block are not the block";
  }
  return taken;
}

// A count of 0 is an item missed, 2 an item claimed twice. It stops at the first wrong one, as the
// lists can hold tens of thousands.
void expectEachItemOnce(std::vector<std::vector<int>> const& taken) {
  for (std::size_t list = 0; list < taken.size(); ++list) {
    for (std::size_t item = 0; item < taken[list].size(); ++item) {
      ASSERT_EQ(1, taken[list][item]) << "item " << item << " of list " << list;
    }
  }
}

class BlockClaimsCases : public testing::TestWithParam<Lists> {};

TEST_P(BlockClaimsCases, TakeEveryItemOnceInWholeBlocks) {
  Lists const& lists = GetParam();
  BlockClaims claims(blockSize, lists.threads);
  addLists(claims, lists.items);
  EXPECT_EQ(lists.threadsToShare, claims.threadsToShare());
  std::vector<BlockClaims::Block> blocks;
  for (BlockClaims::Block block{}; claims.claim(block);) {
    std::size_t const size = block.end - block.first;
    // Only the block that ends at the last item may be short: 29 items give sizes 8, 8, 8 and 5.
    EXPECT_TRUE(size == blockSize || (size > 0 && size < blockSize && block.end == claims.items()))
        << "a block of " << size << " from item " << block.first << " of " << claims.items();
    if (!blocks.empty()) {
      EXPECT_EQ(blocks.back().end, block.first) << "blocks claimed one after another";
    }
    blocks.push_back(block);
  }
  expectEachItemOnce(takenItems(claims, lists.items, blocks));
}

INSTANTIATE_TEST_SUITE_P(Batches, BlockClaimsCases,
                         testing::Values(Lists{"Nothing", {}, 4, 0},
                                         Lists{"OneSmallList", {5}, 4, 1},
                                         Lists{"OneItemListsThenItems", {1, 1, 20, 7}, 15, 4},
                                         Lists{"ManyItemsOnFewThreads", {1000, 3, 2000}, 2, 2},
                                         Lists{"ManyItemsOnManyThreads", {50000, 40000}, 15, 15},
                                         Lists{"EmptyListsAmongOthers", {0, 30, 0, 9, 0}, 8, 5}),
                         [](testing::TestParamInfo<Lists> const& each) { return each.param.name; });

TEST(BlockClaims, ThreadsClaimingAtOnceTakeEveryItemOnce) {
  std::vector<std::size_t> const items{100000, 17, 1, 0, 65432, 9};
  BlockClaims claims(blockSize, 8);
  addLists(claims, items);
  // Sized before any thread starts, so the references the threads hold stay valid; each thread
  // appends to its own vector and needs no lock.
  std::vector<std::vector<BlockClaims::Block>> claimed(8);
  std::vector<std::thread> threads;
  for (auto& mine : claimed) {
    threads.emplace_back([&claims, &mine] {
      for (BlockClaims::Block block{}; claims.claim(block);) {
        mine.push_back(block);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<BlockClaims::Block> all;
  for (auto const& mine : claimed) {
    all.insert(all.end(), mine.begin(), mine.end());
  }
  // The order of the blocks does not matter here, since only the counts per item are compared.
  expectEachItemOnce(takenItems(claims, items, all));
}

TEST(BlockClaims, ClearedItStartsAgain) {
  BlockClaims claims(blockSize, 4);
  claims.add(10);
  // Claims all 10 items first, so that a claim position kept through clear() would show below as a
  // block not starting at 0 or as no block.
  for (BlockClaims::Block block{}; claims.claim(block);) {
  }
  claims.clear();
  EXPECT_EQ(0u, claims.items());
  claims.add(3);
  BlockClaims::Block block{};
  ASSERT_TRUE(claims.claim(block));
  EXPECT_EQ(0u, block.first);
  EXPECT_EQ(3u, block.end);
  EXPECT_FALSE(claims.claim(block));
}

}  // namespace
