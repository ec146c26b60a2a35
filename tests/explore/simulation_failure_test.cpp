// What worker code throws out of its routine ends the real process, and is a crash in the
// catalogue that says what was thrown; std::bad_alloc, race-explore's own "out of memory",
// reaches the caller as it was. The simulations of the thread are whole afterwards.
#include <gtest/gtest.h>

#include <new>

#include "common/demo_output.h"
#include "explore/replay/replay.h"
#include "explore/search/explorer.h"
#include "explore/simulation/refusal.h"
#include "tests/explore/support/programs.h"
#include "tests/support/expected_output.h"

using explore_test_support::lineHolding;
using explore_test_support::raceDemoProgram;
using explore_test_support::variantPath;
using explore_test_support::variantProgram;
using race_model::Choices;
using race_model::CrashedWorker;
using race_replay::Replay;
using race_replay::replay;
using race_search::Exploration;
using race_search::explore;
using test_support::usualOrderOutput;

namespace {

void expectTheUsualOrderStill() {
  Replay const usual = replay(raceDemoProgram(), Choices());
  EXPECT_EQ(usualOrderOutput(), demo_output::banner + usual.output + demo_output::trailer);
}

TEST(WorkerCodeFailure, WhatItThrowsOutOfItsRoutineIsACrash) {
  Exploration const found = explore(variantProgram("throws"));
  ASSERT_FALSE(found.crashes.empty());
  CrashedWorker const& crash = found.crashes.front().crash;
  EXPECT_EQ(2, crash.worker);
  EXPECT_EQ("an exception leaves its routine: worker 2 gives up", crash.what);
  // The line is found by unwinding the throw, which the sanitizer runtimes take over.
  if (!RACE_SANITIZED) {
    EXPECT_EQ(lineHolding(variantPath("throws"), "throw std::runtime_error"), crash.line);
  }
  expectTheUsualOrderStill();
}

TEST(WorkerCodeFailure, RunningOutOfMemoryReachesTheCallerAsItWas) {
  EXPECT_THROW(explore(variantProgram("out_of_memory")), std::bad_alloc);
  expectTheUsualOrderStill();
}

}  // namespace
