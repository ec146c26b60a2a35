// What a worker's fiber throws (bad_alloc, say, when the string cannot grow) ends the run
// and reaches the caller of Simulation::run as it was thrown, and the simulation is whole
// afterwards: std::cout is its own again and the next run is exact.
#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

#include "case_name.h"
#include "demo_output.h"
#include "expected_output.h"
#include "simulation.h"

namespace {

// Goes the default way, and throws at a given choice or step; the chooser's calls are made
// on whichever fiber reaches the point, the workers' own among them.
class ThrowingChooser : public Chooser {
 public:
  ThrowingChooser(int atChoice, int atStep) : atChoice_(atChoice), atStep_(atStep) {}
  int choose(ChoicePoint const& point) override {
    if (++choices_ == atChoice_) {
      throw std::runtime_error("thrown at choice " + std::to_string(choices_));
    }
    return point.defaultChoice();
  }
  void stepped(Step const&) override {
    if (++steps_ == atStep_) {
      throw std::runtime_error("thrown at step " + std::to_string(steps_));
    }
  }

 private:
  int atChoice_;
  int atStep_;
  int choices_ = 0;
  int steps_ = 0;
};

class Defaults : public Chooser {
 public:
  int choose(ChoicePoint const& point) override { return point.defaultChoice(); }
};

struct ThrowCase {
  char const* name;
  int atChoice;
  int atStep;
  char const* message;
};

class SimulationFailure : public testing::TestWithParam<ThrowCase> {};

TEST_P(SimulationFailure, ReachesTheCallerAndLeavesTheSimulationWhole) {
  std::streambuf* const standardOutput = std::cout.rdbuf();
  Simulation simulation;
  ThrowingChooser throwing(GetParam().atChoice, GetParam().atStep);
  try {
    simulation.run(throwing);
    ADD_FAILURE() << "the run ended without the exception";
  } catch (std::runtime_error const& error) {
    EXPECT_EQ(std::string(GetParam().message), error.what());
  }
  EXPECT_EQ(standardOutput, std::cout.rdbuf()) << "std::cout still writes into the simulation";
  EXPECT_EQ(nullptr, Simulation::running());

  Defaults defaults;
  EXPECT_TRUE(simulation.run(defaults));
  EXPECT_EQ(usualOrderOutput(), demo_output::banner + simulation.output() + demo_output::trailer);
}

INSTANTIATE_TEST_SUITE_P(
    Where, SimulationFailure,
    testing::Values(ThrowCase{"TheFirstChoiceOnTheMainFiber", 1, 0, "thrown at choice 1"},
                    ThrowCase{"AChoiceOnAWorkersFiber", 5, 0, "thrown at choice 5"},
                    ThrowCase{"AStepOnAWorkersFiber", 0, 3, "thrown at step 3"},
                    ThrowCase{"TheLastStep", 0, 116, "thrown at step 116"}),
    CaseName());

}  // namespace
