// The learned steps: each one found again as it was learned, while the memo's slots are
// taken from one chunk of huge pages after another.
#include "explore/search/tables/step_memo.h"

#include <gtest/gtest.h>

using race_search::LearnedStep;
using race_search::StepMemo;
using race_simulation::World;

namespace {

World worldWith(std::uint32_t content) {
  World world;
  world.worker[0] = 7;
  world.content = content;
  return world;
}

LearnedStep stepTo(std::uint32_t point) {
  LearnedStep step;
  step.point = point;
  step.content = point + 1;
  return step;
}

TEST(StepMemo, FindsEveryStepLearnedAcrossItsChunks) {
  // Some 33 MB of slots, kept at most half full: a chunk of one huge page holds 32,768.
  StepMemo memo;
  std::uint32_t const steps = 100000;
  for (std::uint32_t content = 0; content < steps; ++content) {
    LearnedStep known;
    ASSERT_TRUE(memo.learn(worldWith(content), 1, stepTo(content), known))
        << "the step from content " << content << " was taken for one learned before";
  }
  EXPECT_EQ(steps, memo.size());
  for (std::uint32_t content = 0; content < steps; ++content) {
    LearnedStep found;
    ASSERT_TRUE(memo.find(worldWith(content), 1, found)) << "content " << content;
    EXPECT_EQ(content, found.point) << "content " << content;
    EXPECT_EQ(content + 1, found.content) << "content " << content;
    EXPECT_FALSE(memo.find(worldWith(content), 2, found))
        << "worker 2's step from content " << content << " was never learned";
  }
}

}  // namespace
