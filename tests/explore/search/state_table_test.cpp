// The table of states: every state and its parent kept as its shards grow, in the allocator or
// in place, whether the parent is kept by its hash or whole, a state passed whose world came
// with fewer preemptions, the way with the least digest kept within a level and no way taken
// from a later one, a level's ways forgotten in the next, the same ways whichever thread
// reaches first, what grew freed in the level after while the threads reach, states of an
// earlier level told while their shards grow in place, and a table out of room.
#include "explore/search/tables/state_table.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "explore/simulation/byte_hash.h"
#include "tests/support/case_name.h"

using race_search::StateTable;
using race_simulation::mixWord;
using test_support::CaseName;

namespace {

// Keys spread as the search's are: their low three bits hold a last worker, 4 at most, and
// the bit above them whether it slept, so that keys of two in a row share their world.
std::uint64_t keyOf(std::uint64_t n) { return (n + 1) << 3 | n % 5; }

// Reaches states as the search does: a parent is a state of the table, given with what the
// table told of it when it went onward.
struct Reaching {
  StateTable& table;
  std::unordered_map<std::uint64_t, bool> whole;

  StateTable::Reached reach(std::uint64_t key, std::uint64_t digest, std::uint64_t parent) {
    bool const parentWhole = parent != StateTable::none && whole.at(parent);
    StateTable::Reached const reached =
        table.reach(key, StateTable::Way{digest, parent, parentWhole});
    if (reached.onward) {
      whole[key] = reached.whole;
    }
    return reached;
  }
  StateTable::Way wayFrom(std::uint64_t digest, std::uint64_t parent) const {
    return StateTable::Way{digest, parent, whole.at(parent)};
  }
};

// The states of a level with no parent, to be the parents of others.
std::vector<std::uint64_t> roots(Reaching& reaching, std::uint64_t first, std::uint64_t count) {
  std::vector<std::uint64_t> made;
  for (std::uint64_t n = first; n < first + count; ++n) {
    reaching.reach(keyOf(n), 0, StateTable::none);
    made.push_back(keyOf(n));
  }
  return made;
}

// The bits of its parent's hash that a state keeps: all that the table keeps, and so few that
// many parents share them with states that came before them, and are kept whole instead; and
// the shards' arrays in the allocator, as a small search keeps them, or grown in place.
struct HashBits {
  std::string name;
  unsigned bits;
  bool inPlace;
};
auto const hashBits = testing::Values(
    HashBits{"AllTheTableKeeps", StateTable::parentHashBits, false},
    HashBits{"AllTheTableKeepsInPlace", StateTable::parentHashBits, true},
    HashBits{"SixteenOfThem", 16, false}, HashBits{"SixteenOfThemInPlace", 16, true},
    HashBits{"OnlyTheShard", StateTable::shardBits, false});

class StateTableParents : public testing::TestWithParam<HashBits> {};

// Each state's parent is one that came before it, most of them reached into the same shards
// before the shards grew: every parent is told again, whole or by its hash.
TEST_P(StateTableParents, KeepsEveryStateAndItsParentAsItGrows) {
  std::uint64_t const count = GetParam().bits > 16 ? 300000 : 60000;
  StateTable table(GetParam().bits, false, GetParam().inPlace);
  Reaching reaching{table, {}};
  for (std::uint64_t n = 0; n < count; ++n) {
    StateTable::Reached const reached =
        reaching.reach(keyOf(n), n, n == 0 ? StateTable::none : keyOf(n / 2));
    ASSERT_TRUE(reached.first && reached.onward) << "state " << n << " was taken as met before";
  }
  table.beginLevel(0);
  std::size_t kept = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    StateTable::Reached const reached = reaching.reach(keyOf(n), 0, keyOf(1));
    ASSERT_FALSE(reached.first || reached.onward) << "state " << n << " was lost";
    ASSERT_EQ(n == 0 ? StateTable::none : keyOf(n / 2), table.parent(keyOf(n))) << "state " << n;
    kept += reaching.whole.at(keyOf(n));
  }
  EXPECT_EQ(count, table.size());
  EXPECT_EQ(StateTable::none, table.parent(keyOf(count)));
  if (GetParam().bits <= 16) {
    EXPECT_GT(kept, count / 100) << "too few parents were kept whole to show that they are told";
  }
}

INSTANTIATE_TEST_SUITE_P(HashBits, StateTableParents, hashBits, CaseName());

struct SecondWay {
  std::string name;
  std::uint64_t digest;  // the first way's is 100
  bool inLaterLevel;
  bool taken;
};

class StateTableWays : public testing::TestWithParam<SecondWay> {};

// Many states at once, so that shards hold several states of a level as well as one. The
// second way's parent is kept by its hash where the first's was kept whole, and whole where
// the first's was kept by its hash.
TEST_P(StateTableWays, TakeTheLeastDigestWithinALevelOnly) {
  SecondWay const& second = GetParam();
  std::uint64_t const count = 100000;
  StateTable table(StateTable::shardBits + 2);
  Reaching reaching{table, {}};
  std::vector<std::uint64_t> const parents = roots(reaching, count, 20000);
  auto const firstParent = [&](std::uint64_t n) { return parents[n % parents.size()]; };
  auto const secondParent = [&](std::uint64_t n) { return parents[(n + 1) % parents.size()]; };
  for (std::uint64_t n = 0; n < count; ++n) {
    reaching.reach(keyOf(n), 100, firstParent(n));
  }
  if (second.inLaterLevel) {
    table.beginLevel(0);
  }
  for (std::uint64_t n = 0; n < count; ++n) {
    StateTable::Reached const reached = reaching.reach(keyOf(n), second.digest, secondParent(n));
    ASSERT_FALSE(reached.first) << "state " << n;
    ASSERT_EQ(second.taken, reached.onward) << "state " << n;
  }
  table.beginLevel(0);
  for (std::uint64_t n = 0; n < count; ++n) {
    ASSERT_EQ(second.taken ? secondParent(n) : firstParent(n), table.parent(keyOf(n)))
        << "state " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(SecondWays, StateTableWays,
                         testing::Values(SecondWay{"LessInTheSameLevelIsTaken", 7, false, true},
                                         SecondWay{"EqualInTheSameLevelIsNot", 100, false, false},
                                         SecondWay{"GreaterInTheSameLevelIsNot", 900, false, false},
                                         SecondWay{"LessInALaterLevelIsNot", 7, true, false}),
                         CaseName());

// A state of a world that was reached with another worker last: in a lower bound it leads
// nowhere new, and is neither gone on from nor kept; in the same bound, or in a table told to
// keep every state, it is a state like any other.
struct OtherLast {
  std::string name;
  int firstBound;
  int secondBound;
  bool sameWorld;
  bool keepDominated;
  bool kept;
};

class StateTableDominance : public testing::TestWithParam<OtherLast> {};

TEST_P(StateTableDominance, PassesAWorldReachedWithFewerPreemptions) {
  OtherLast const& second = GetParam();
  std::uint64_t const worlds = 50000;
  auto const stateOf = [](std::uint64_t world, std::uint64_t last) {
    return world << StateTable::lastBits | last;
  };
  StateTable table(StateTable::parentHashBits, second.keepDominated);
  Reaching reaching{table, {}};
  table.beginLevel(second.firstBound);
  for (std::uint64_t world = 1; world <= worlds; ++world) {
    reaching.reach(stateOf(world, 1), 0, StateTable::none);
  }
  table.beginLevel(second.secondBound);
  for (std::uint64_t world = 1; world <= worlds; ++world) {
    std::uint64_t const key = stateOf(second.sameWorld ? world : world + worlds, 2);
    StateTable::Reached const reached = reaching.reach(key, 0, stateOf(world, 1));
    ASSERT_EQ(second.kept, reached.onward && reached.first) << "world " << world;
    ASSERT_EQ(second.kept ? stateOf(world, 1) : StateTable::none, table.parent(key))
        << "world " << world;
  }
  EXPECT_EQ((second.kept ? 2 : 1) * worlds, table.size());
}

INSTANTIATE_TEST_SUITE_P(
    OtherLast, StateTableDominance,
    testing::Values(OtherLast{"AfterFewerPreemptionsIsPassed", 0, 1, true, false, false},
                    OtherLast{"SevenMoreIsPassed", 2, 9, true, false, false},
                    OtherLast{"InTheSameBoundIsKept", 1, 1, true, false, true},
                    OtherLast{"OfAnotherWorldIsKept", 0, 1, false, false, true},
                    OtherLast{"IsKeptWhereEveryStateIs", 0, 1, true, true, true}),
    CaseName());

// A level that adds states to the shards of the level before: the earlier level's ways are
// forgotten there, so its states, reached again by a lesser digest, are not taken, while the
// new level's are.
TEST(StateTable, ForgetsTheWaysOfALevelOnceTheNextAddsToItsShards) {
  std::uint64_t const count = 100000;
  StateTable table;
  Reaching reaching{table, {}};
  std::vector<std::uint64_t> const parents = roots(reaching, 2 * count, 2);
  for (std::uint64_t n = 0; n < count; ++n) {
    reaching.reach(keyOf(n), 100, parents[0]);
  }
  table.beginLevel(0);
  for (std::uint64_t n = count; n < 2 * count; ++n) {
    ASSERT_TRUE(reaching.reach(keyOf(n), 100, parents[0]).first) << "state " << n;
  }
  for (std::uint64_t n = 0; n < 2 * count; ++n) {
    StateTable::Reached const reached = reaching.reach(keyOf(n), 50, parents[1]);
    ASSERT_FALSE(reached.first) << "state " << n;
    ASSERT_EQ(n >= count, reached.onward)
        << "state " << n << (n >= count ? ", of this level," : ", of the level before,")
        << " reached again by a lesser digest";
  }
  table.beginLevel(0);
  for (std::uint64_t n = 0; n < 2 * count; ++n) {
    ASSERT_EQ(parents[n >= count ? 1 : 0], table.parent(keyOf(n))) << "state " << n;
  }
}

// Each thread reaches every state, by a way of a digest of its own; the way kept is the one
// of least digest, worked out here from the digests alone. In the next level, every thread
// meets every state again, and none is taken further.
TEST(StateTable, KeepsTheLeastDigestWhicheverThreadReachesFirst) {
  unsigned const threads = 8;
  std::uint64_t const count = 50000;
  auto const digestOf = [](std::uint64_t n, unsigned thread) { return mixWord(n * 31 + thread); };
  StateTable table;
  Reaching reaching{table, {}};
  std::vector<std::uint64_t> const parents = roots(reaching, count, threads);
  table.beginLevel(0);
  auto const reachAll = [&](bool expectNone) {
    std::vector<std::thread> running;
    std::vector<int> taken(threads, 0);
    for (unsigned thread = 0; thread < threads; ++thread) {
      running.emplace_back([&, thread] {
        for (std::uint64_t n = 0; n < count; ++n) {
          std::uint64_t const m = (n + thread * count / threads) % count;
          taken[thread] +=
              table.reach(keyOf(m), reaching.wayFrom(digestOf(m, thread), parents[thread])).onward;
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
  table.beginLevel(0);
  reachAll(true);
  EXPECT_EQ(count + threads, table.size());
  for (std::uint64_t n = 0; n < count; ++n) {
    unsigned best = 0;
    for (unsigned thread = 1; thread < threads; ++thread) {
      best = digestOf(n, thread) < digestOf(n, best) ? thread : best;
    }
    ASSERT_EQ(parents[best], table.parent(keyOf(n)))
        << "state " << n << ": the way of thread " << best << " has the least digest";
  }
}

// What grows out of its room in a level while other threads find states of the level before
// in the same shards is freed only as the next level begins: none of the readers reads what
// was freed (AddressSanitizer and ThreadSanitizer tell if one does), and every state is
// found again after.
TEST(StateTable, FreesWhatGrewOnlyOnceTheLevelIsOver) {
  unsigned const threads = 4;
  std::uint64_t const count = 100000;
  StateTable table;
  Reaching reaching{table, {}};
  std::uint64_t const root = roots(reaching, 10 * count, 1)[0];
  for (std::uint64_t n = 0; n < count; ++n) {
    reaching.reach(keyOf(n), n, root);
  }
  table.beginLevel(0);
  std::vector<std::thread> running;
  std::vector<int> lost(threads, 0);
  for (unsigned thread = 0; thread < threads; ++thread) {
    running.emplace_back([&, thread] {
      for (std::uint64_t n = 0; n < count; ++n) {
        lost[thread] += table.reach(keyOf(n), reaching.wayFrom(0, root)).onward;
        table.reach(keyOf(count * (thread + 1) + n), reaching.wayFrom(n, keyOf(n)));
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  for (unsigned thread = 0; thread < threads; ++thread) {
    EXPECT_EQ(0, lost[thread]) << "thread " << thread << " did not find states of the level before";
  }
  table.beginLevel(0);
  EXPECT_EQ(count * (threads + 1) + 1, table.size());
  int missing = 0;
  for (std::uint64_t n = 0; n < count * (threads + 1); ++n) {
    missing += table.reach(keyOf(n), reaching.wayFrom(0, root)).onward;
  }
  EXPECT_EQ(0, missing) << "states not found once what their shards outgrew was freed";
}

// A shard grows in place while other threads reach into it: those that meet states of the
// level before take none of them further, whatever they read of slots being placed again, and
// every state keeps its parent. ThreadSanitizer tells if a reader and the growth race.
TEST(StateTable, TellsStatesOfALevelBeforeWhileTheirShardsGrowInPlace) {
  unsigned const readers = 3;
  std::uint64_t const count = 200000;  // some 24 a shard, grown twice in the next level
  StateTable table(StateTable::parentHashBits, false, true);
  Reaching reaching{table, {}};
  std::uint64_t const root = roots(reaching, 10 * count, 1)[0];
  for (std::uint64_t n = 0; n < count; ++n) {
    reaching.reach(keyOf(n), n, root);
  }
  table.beginLevel(0);
  std::vector<std::thread> running;
  std::vector<int> taken(readers, 0);
  running.emplace_back([&] {
    for (std::uint64_t n = count; n < 3 * count; ++n) {
      table.reach(keyOf(n), reaching.wayFrom(n, root));
    }
  });
  for (unsigned reader = 0; reader < readers; ++reader) {
    running.emplace_back([&, reader] {
      for (int round = 0; round < 2; ++round) {
        for (std::uint64_t n = 0; n < count; ++n) {
          taken[reader] += table.reach(keyOf(n), reaching.wayFrom(0, root)).onward;
        }
      }
    });
  }
  for (std::thread& thread : running) {
    thread.join();
  }
  for (unsigned reader = 0; reader < readers; ++reader) {
    EXPECT_EQ(0, taken[reader]) << "reader " << reader << " took states met in the level before";
  }
  EXPECT_EQ(3 * count + 1, table.size());
  for (std::uint64_t n = 0; n < 3 * count; ++n) {
    ASSERT_EQ(root, table.parent(keyOf(n))) << "state " << n;
  }
}

}  // namespace
