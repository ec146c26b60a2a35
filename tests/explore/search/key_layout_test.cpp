// The one-word keys of the table of states: a World comes back from its key as it was, a
// World whose numbers outgrow the layout stops the search (to start again wider) rather than
// being confused with another, and numbers that no 64 bits can hold are refused.
#include "explore/search/tables/key_layout.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using race_search::KeyLayout;
using race_search::LayoutOutgrown;
using race_simulation::ProgramTables;
using race_simulation::WorkerPoint;
using race_simulation::World;

namespace {

// Tables that have numbered `points` points and `texts` texts, the reserved ones among them.
void numbered(ProgramTables& tables, std::size_t points, std::size_t texts) {
  for (std::size_t n = tables.points.size(); n < points; ++n) {
    tables.points.intern("point " + std::to_string(n), WorkerPoint());
  }
  for (std::size_t n = tables.texts.size(); n < texts; ++n) {
    tables.texts.intern("text " + std::to_string(n));
  }
}

World worldWith(std::uint32_t worker1, std::uint32_t worker2, std::uint32_t content) {
  World world;
  world.worker[0] = worker1;
  world.worker[1] = worker2;
  world.content = content;
  world.started = 2;
  world.lockHolder = 2;
  world.lastWorker = 1;
  world.lastWasSleep = true;
  return world;
}

TEST(KeyLayout, GivesEveryWorldBackFromItsKey) {
  ProgramTables tables;
  numbered(tables, 5000, 300);
  KeyLayout const layout = KeyLayout::fitted(tables, 2);
  for (World const& world :
       {worldWith(0, 0, 0), worldWith(4999, 1, 299), worldWith(17, 4321, 5), World()}) {
    World const back = layout.worldOf(layout.keyOf(world));
    EXPECT_TRUE(back == world) << "worker 1 at " << world.worker[0] << ", worker 2 at "
                               << world.worker[1] << ", content " << world.content
                               << " came back as " << back.worker[0] << ", " << back.worker[1]
                               << ", " << back.content;
  }
}

TEST(KeyLayout, TellsApartWorldsThatDifferInOneField) {
  ProgramTables tables;
  numbered(tables, 100, 100);
  KeyLayout const layout = KeyLayout::fitted(tables, 2);
  World const world = worldWith(40, 41, 42);
  World other = world;
  other.lockHolder = 1;
  EXPECT_NE(layout.keyOf(world), layout.keyOf(other));
  other = world;
  other.worker[1] = 40;
  EXPECT_NE(layout.keyOf(world), layout.keyOf(other));
  other = world;
  other.lastWasSleep = false;
  EXPECT_NE(layout.keyOf(world), layout.keyOf(other));
}

TEST(KeyLayout, AWorldThatOutgrowsItStopsTheSearchWithTheWorkersItStarted) {
  ProgramTables tables;
  KeyLayout const layout = KeyLayout::fitted(tables, 2);
  World third = worldWith(2, 2, 0);
  third.started = 3;
  third.worker[2] = 2;  // no bits for a third worker's point
  try {
    layout.keyOf(third);
    FAIL() << "a third worker's point was packed into a layout for two";
  } catch (LayoutOutgrown const& outgrown) {
    EXPECT_EQ(3, outgrown.workers);
  }
  World far = worldWith(0, 0, 0);
  far.worker[0] = 0xFFFFFFF0u;
  EXPECT_THROW(layout.keyOf(far), LayoutOutgrown);
}

TEST(KeyLayout, NumbersThatNoWordCanHoldAreRefused) {
  ProgramTables tables;
  numbered(tables, 1 << 14, 1);
  EXPECT_NO_THROW(KeyLayout::fitted(tables, 3));
  EXPECT_THROW(KeyLayout::fitted(tables, 4), std::length_error);
}

}  // namespace
