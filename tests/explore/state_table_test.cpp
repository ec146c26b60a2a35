// The table of states: every state kept as its shards grow, the way with the least digest
// kept within a level and no way taken from a later one, a level's ways forgotten in the
// next, the same ways whichever thread reaches first, and what grew freed in the level after
// while the threads reach.
#include "state_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "byte_hash.h"

namespace {

// Keys spread as the search's are: their low three bits hold a last worker, 4 at most.
std::uint64_t keyOf(std::uint64_t n) { return (n + 1) << 3 | n % 5; }

TEST(StateTable, KeepsEveryStateAndItsParentAsItGrows) {
  std::uint64_t const count = 300000;
  StateTable table;
  for (std::uint64_t n = 0; n < count; ++n) {
    StateTable::Reached const reached = table.reach(keyOf(n), StateTable::Way{n, keyOf(n + 7)});
    ASSERT_TRUE(reached.first && reached.onward) << "state " << n << " was taken as met before";
  }
  table.beginLevel();
  for (std::uint64_t n = 0; n < count; ++n) {
    StateTable::Reached const reached = table.reach(keyOf(n), StateTable::Way{0, keyOf(1)});
    ASSERT_FALSE(reached.first || reached.onward) << "state " << n << " was lost";
    ASSERT_EQ(keyOf(n + 7), table.parent(keyOf(n))) << "state " << n;
  }
  EXPECT_EQ(count, table.size());
  EXPECT_EQ(StateTable::none, table.parent(keyOf(count)));
}

struct SecondWay {
  std::string name;
  std::uint64_t digest;  // the first way's is 100
  bool inLaterLevel;
  bool taken;
};

class StateTableWays : public testing::TestWithParam<SecondWay> {};

// Many states at once, so that shards hold several states of a level as well as one.
TEST_P(StateTableWays, TakeTheLeastDigestWithinALevelOnly) {
  SecondWay const& second = GetParam();
  std::uint64_t const count = 100000;
  StateTable table;
  for (std::uint64_t n = 0; n < count; ++n) {
    table.reach(keyOf(n), StateTable::Way{100, keyOf(n + 1)});
  }
  if (second.inLaterLevel) {
    table.beginLevel();
  }
  for (std::uint64_t n = 0; n < count; ++n) {
    StateTable::Reached const reached =
        table.reach(keyOf(n), StateTable::Way{second.digest, keyOf(n + 2)});
    ASSERT_FALSE(reached.first) << "state " << n;
    ASSERT_EQ(second.taken, reached.onward) << "state " << n;
  }
  table.beginLevel();
  for (std::uint64_t n = 0; n < count; ++n) {
    ASSERT_EQ(keyOf(n + (second.taken ? 2 : 1)), table.parent(keyOf(n))) << "state " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(SecondWays, StateTableWays,
                         testing::Values(SecondWay{"LessInTheSameLevelIsTaken", 7, false, true},
                                         SecondWay{"EqualInTheSameLevelIsNot", 100, false, false},
                                         SecondWay{"GreaterInTheSameLevelIsNot", 900, false, false},
                                         SecondWay{"LessInALaterLevelIsNot", 7, true, false}),
                         [](testing::TestParamInfo<SecondWay> const& way) {
                           return way.param.name;
                         });

// A level that adds states to the shards of the level before: the earlier level's ways are
// forgotten there, so its states, reached again by a lesser digest, are not taken, while the
// new level's are.
TEST(StateTable, ForgetsTheWaysOfALevelOnceTheNextAddsToItsShards) {
  std::uint64_t const count = 100000;
  StateTable table;
  for (std::uint64_t n = 0; n < count; ++n) {
    table.reach(keyOf(n), StateTable::Way{100, keyOf(n + 1)});
  }
  table.beginLevel();
  for (std::uint64_t n = count; n < 2 * count; ++n) {
    ASSERT_TRUE(table.reach(keyOf(n), StateTable::Way{100, keyOf(n + 1)}).first) << "state " << n;
  }
  for (std::uint64_t n = 0; n < 2 * count; ++n) {
    StateTable::Reached const reached = table.reach(keyOf(n), StateTable::Way{50, keyOf(n + 2)});
    ASSERT_FALSE(reached.first) << "state " << n;
    ASSERT_EQ(n >= count, reached.onward)
        << "state " << n << (n >= count ? ", of this level," : ", of the level before,")
        << " reached again by a lesser digest";
  }
  table.beginLevel();
  for (std::uint64_t n = 0; n < 2 * count; ++n) {
    ASSERT_EQ(keyOf(n + (n >= count ? 2 : 1)), table.parent(keyOf(n))) << "state " << n;
  }
}

// Each thread reaches every state, by a way of a digest of its own; the way kept is the one
// of least digest, worked out here from the digests alone. In the next level, every thread
// meets every state again, and none is taken further.
TEST(StateTable, KeepsTheLeastDigestWhicheverThreadReachesFirst) {
  unsigned const threads = 8;
  std::uint64_t const count = 50000;
  auto const digestOf = [](std::uint64_t n, unsigned thread) { return mixWord(n * 31 + thread); };
  auto const parentOf = [](unsigned thread) { return keyOf(1000000 + thread); };
  StateTable table;
  auto const reachAll = [&](bool expectNone) {
    std::vector<std::thread> running;
    std::vector<int> taken(threads, 0);
    for (unsigned thread = 0; thread < threads; ++thread) {
      running.emplace_back([&, thread] {
        for (std::uint64_t n = 0; n < count; ++n) {
          std::uint64_t const m = (n + thread * count / threads) % count;
          taken[thread] +=
              table.reach(keyOf(m), StateTable::Way{digestOf(m, thread), parentOf(thread)}).onward;
        }
      });
    }
    for (std::thread& thread : running) {
      thread.join();
    }
    for (unsigned thread = 0; thread < threads && expectNone; ++thread) {
      EXPECT_EQ(0, taken[thread]) << "thread " << thread << " took states met in a level before";
    }
  };
  reachAll(false);
  table.beginLevel();
  reachAll(true);
  EXPECT_EQ(count, table.size());
  for (std::uint64_t n = 0; n < count; ++n) {
    unsigned best = 0;
    for (unsigned thread = 1; thread < threads; ++thread) {
      best = digestOf(n, thread) < digestOf(n, best) ? thread : best;
    }
    ASSERT_EQ(parentOf(best), table.parent(keyOf(n)))
        << "state " << n << ": the way of thread " << best << " has the least digest";
  }
}

// What grew in a level is freed in the next while other threads find its states and add new
// ones, whose shards grow again: none of them reads what was freed (AddressSanitizer and
// ThreadSanitizer tell if one does), and what the new ones retired waits for the level after.
TEST(StateTable, FreesWhatGrewInTheLevelAfterWhileTheThreadsReach) {
  unsigned const threads = 4;
  std::uint64_t const count = 100000;
  StateTable table;
  for (std::uint64_t n = 0; n < count; ++n) {
    table.reach(keyOf(n), StateTable::Way{n, keyOf(n + 7)});
  }
  table.beginLevel();
  std::size_t lists = 0;
  for (std::size_t list = 0; list < StateTable::retiredLists; ++list) {
    lists += table.hasRetired(list);
  }
  EXPECT_EQ(StateTable::retiredLists, lists) << "every shard grew, so every list has something";
  std::vector<std::thread> running;
  std::vector<int> lost(threads, 0);
  running.emplace_back([&] {
    for (std::size_t list = 0; list < StateTable::retiredLists; ++list) {
      table.freeRetired(list);
    }
  });
  for (unsigned thread = 1; thread < threads; ++thread) {
    running.emplace_back([&, thread] {
      for (std::uint64_t n = 0; n < count; ++n) {
        lost[thread] += table.reach(keyOf(n), StateTable::Way{0, keyOf(1)}).onward;
        table.reach(keyOf(count * thread + n), StateTable::Way{n, keyOf(n)});
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  for (unsigned thread = 1; thread < threads; ++thread) {
    EXPECT_EQ(0, lost[thread]) << "thread " << thread << " did not find states of the level before";
  }
  for (std::size_t list = 0; list < StateTable::retiredLists; ++list) {
    EXPECT_FALSE(table.hasRetired(list)) << "list " << list << " was freed";
  }
  table.beginLevel();
  lists = 0;
  for (std::size_t list = 0; list < StateTable::retiredLists; ++list) {
    lists += table.hasRetired(list);
  }
  EXPECT_EQ(StateTable::retiredLists, lists) << "the new states' shards grew in the level before";
  EXPECT_EQ(count * threads, table.size());
}

}  // namespace
