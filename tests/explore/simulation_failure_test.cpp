// What worker code throws ends the exploration and reaches its caller: a refusal that says
// what was thrown, or std::bad_alloc as it was, for race-explore's own "out of memory". The
// simulations of the thread are whole afterwards.
#include <gtest/gtest.h>

#include <new>

#include "demo_output.h"
#include "expected_output.h"
#include "explorer.h"
#include "programs.h"
#include "refusal.h"
#include "replay.h"

namespace {

void expectTheUsualOrderStill() {
  Replay const usual = replay(raceDemoProgram(), Choices());
  EXPECT_EQ(usualOrderOutput(), demo_output::banner + usual.output + demo_output::trailer);
}

TEST(WorkerCodeFailure, WhatItThrowsEndsTheExplorationAsARefusal) {
  try {
    explore(variantProgram("throws"));
    ADD_FAILURE() << "the exploration ended without the exception";
  } catch (Refusal const& refusal) {
    std::string const what = refusal.what();
    EXPECT_NE(std::string::npos, what.find("worker 2")) << what;
    EXPECT_NE(std::string::npos, what.find("ends with an exception: worker 2 gives up")) << what;
    // The line is found by unwinding the throw, which the sanitizer runtimes take over.
    if (!RACE_SANITIZED) {
      int const line = lineHolding(variantPath("throws"), "throw std::runtime_error");
      EXPECT_NE(std::string::npos, what.find("(at line " + std::to_string(line) + ")")) << what;
    }
  }
  expectTheUsualOrderStill();
}

TEST(WorkerCodeFailure, RunningOutOfMemoryReachesTheCallerAsItWas) {
  EXPECT_THROW(explore(variantProgram("out_of_memory")), std::bad_alloc);
  expectTheUsualOrderStill();
}

}  // namespace
