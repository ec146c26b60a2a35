// A batch's blocks as threads claim them: every item of every list claimed once and only
// once, a block never running into the next list, a list added whole taken as one block,
// blocks that shrink from the most to the least as the batch goes on, and as many threads
// asked to share it as it has blocks for.
#include "block_claims.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The thread counts expected in the cases below follow from these numbers, so a change here means
// working those out again.
const BlockClaims::Sizes sizes{8, 32, 8};

// One batch and what is expected of it. `items` and `whole` run in parallel, one entry for each
// list, and the test indexes both with the same number, so they must have equal lengths.
struct Lists {
  std::string name;
  std::vector<std::size_t> items;
  std::vector<bool> whole;
  unsigned threads;
  unsigned threadsToShare;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Lists`; a failing case is then shown by its name.
void PrintTo(Lists const& lists, std::ostream* out) { *out << lists.name; }

class BlockClaimsCases : public testing::TestWithParam<Lists> {};

// Who claimed each item of each list, counted.
std::vector<std::vector<int>> claimedItems(Lists const& lists,
                                           std::vector<BlockClaims::Claim> const& claims) {
  std::vector<std::vector<int>> claimed;
  for (std::size_t size : lists.items) {
    claimed.emplace_back(size, 0);
  }
  for (BlockClaims::Claim const& claim : claims) {
    for (std::size_t item = claim.first; item < claim.first + claim.count; ++item) {
      // A count of 0 marks an item missed and 2 an item claimed twice. at() throws on a claim
      // outside its list, which matters to the threaded test, where no bounds are checked before
      // this.
      ++claimed.at(claim.list).at(item);
    }
  }
  return claimed;
}

TEST_P(BlockClaimsCases, ClaimsEveryItemOnceInBlocksThatShrink) {
  Lists const& lists = GetParam();
  BlockClaims claims(sizes, lists.threads);
  for (std::size_t list = 0; list < lists.items.size(); ++list) {
    claims.add(lists.items[list], lists.whole[list]);
  }
  EXPECT_EQ(lists.threadsToShare, claims.threadsToShare());
  std::vector<BlockClaims::Claim> taken;
  for (BlockClaims::Claim claim{}; claims.claim(claim);) {
    // These two assertions end the test at once, because the lines after them index `lists` with
    // the claim's numbers.
    ASSERT_LT(claim.list, lists.items.size());
    ASSERT_LE(claim.first + claim.count, lists.items[claim.list])
        << "a block of " << claim.count << " from item " << claim.first << " runs out of list "
        << claim.list;
    if (lists.whole[claim.list]) {
      EXPECT_EQ(0u, claim.first);
      EXPECT_EQ(lists.items[claim.list], claim.count) << "list " << claim.list << " was cut";
    } else {
      EXPECT_LE(claim.count, sizes.most);
      bool const endsList = claim.first + claim.count == lists.items[claim.list];
      // Only the block that ends a list may fall below the least size: a list of 5 gives one block
      // of 5, which passes because 0 + 5 is the list's length.
      EXPECT_TRUE(claim.count >= sizes.least || endsList)
          << "a block of " << claim.count << " in the middle of list " << claim.list;
    }
    taken.push_back(claim);
  }
  std::vector<std::vector<int>> const claimed = claimedItems(lists, taken);
  for (std::size_t list = 0; list < claimed.size(); ++list) {
    for (std::size_t item = 0; item < claimed[list].size(); ++item) {
      ASSERT_EQ(1, claimed[list][item]) << "item " << item << " of list " << list;
    }
  }
  // Where a block is not cut short by its list's end, none after it is larger.
  for (std::size_t i = 1; i < taken.size(); ++i) {
    // Pairs that touch a whole list are left out, since its block is as long as the list whatever
    // came before. The end of a list is left out too: after the list of 3 items, a larger block
    // from the list of 2000 is no fault.
    BlockClaims::Claim const& before = taken[i - 1];
    if (!lists.whole[before.list] && !lists.whole[taken[i].list] &&
        before.first + before.count != lists.items[before.list]) {
      EXPECT_GE(before.count, taken[i].count) << "block " << i;
    }
  }
}

// The last number of each case is the blocks of least size its lists fill, rounded up for each
// list, with a whole list counting as one, and capped by the threads. WholeListsThenItems: 1 + 1 +
// 3 (20 items by 8) + 1 (7 items) = 6, under the cap of 15. ManyItemsOnFewThreads has far more
// blocks than that and stops at its 2 threads.
INSTANTIATE_TEST_SUITE_P(
    Batches, BlockClaimsCases,
    testing::Values(
        Lists{"Nothing", {}, {}, 4, 0}, Lists{"OneSmallList", {5}, {false}, 4, 1},
        Lists{"OneWholeList", {1}, {true}, 4, 1},
        Lists{"WholeListsThenItems", {1, 1, 20, 7}, {true, true, false, false}, 15, 6},
        Lists{"ManyItemsOnFewThreads", {1000, 3, 2000}, {false, false, false}, 2, 2},
        Lists{"ManyItemsOnManyThreads", {50000, 40000}, {false, false}, 15, 15},
        Lists{"EmptyListsAmongOthers", {0, 30, 0, 9}, {false, false, false, false}, 8, 6}),
    [](testing::TestParamInfo<Lists> const& each) { return each.param.name; });

TEST(BlockClaims, ThreadsClaimingAtOnceTakeEveryItemOnce) {
  std::vector<std::size_t> const sizesOfLists{100000, 17, 1, 65432, 9};
  BlockClaims claims(sizes, 8);
  for (std::size_t size : sizesOfLists) {
    claims.add(size);
  }
  // Sized before any thread starts and not resized later, so the reference each thread holds to
  // its own vector stays valid and the pushes need no lock; `claims` is the one object they share.
  std::vector<std::vector<BlockClaims::Claim>> taken(8);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&claims, &mine] {
      for (BlockClaims::Claim claim{}; claims.claim(claim);) {
        mine.push_back(claim);
      }
    });
  }
  // The vectors are read only after every join, which makes each thread's pushes visible here.
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<BlockClaims::Claim> all;
  for (auto const& mine : taken) {
    all.insert(all.end(), mine.begin(), mine.end());
  }
  // Only `items` matters to claimedItems; the other fields just fill the struct.
  Lists const lists{"", sizesOfLists, std::vector<bool>(sizesOfLists.size(), false), 8, 8};
  std::vector<std::vector<int>> const claimed = claimedItems(lists, all);
  for (std::size_t list = 0; list < claimed.size(); ++list) {
    for (std::size_t item = 0; item < claimed[list].size(); ++item) {
      ASSERT_EQ(1, claimed[list][item]) << "item " << item << " of list " << list;
    }
  }
}

TEST(BlockClaims, ClearedItStartsAgain) {
  BlockClaims claims(sizes, 4);
  claims.add(10);
  // Takes every block, so that clear() is tried on a batch already used up.
  for (BlockClaims::Claim claim{}; claims.claim(claim);) {
  }
  claims.clear();
  EXPECT_EQ(0u, claims.items());
  claims.add(3);
  BlockClaims::Claim claim{};
  ASSERT_TRUE(claims.claim(claim));
  // The numbering of lists starts again at 0 after clear(); a list merely added to the old batch
  // would be number 1. Its 3 items, fewer than the least size, come as a single block, and the
  // next claim finds nothing.
  EXPECT_EQ(0u, claim.list);
  EXPECT_EQ(0u, claim.first);
  EXPECT_EQ(3u, claim.count);
  EXPECT_FALSE(claims.claim(claim));
}

}  // namespace
